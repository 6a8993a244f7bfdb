/*
 * Queries the nl80211 generic-netlink family through libnl and turns its answers into the plain
 * records of nl80211-query.h. Each public query calls nl80211_run with a command and a parser.
 * nl80211_run sends the message, installs callbacks that share one nl80211_request on its stack,
 * and reads answers until a finish, ack or error callback marks the request done. Every valid
 * message is parsed into an attribute table and handed to the parser, which fills the caller's
 * output through the untyped argument. The handle from nl80211_open holds the socket and family id
 * used by every later query until nl80211_close.
 */
#include "nl80211-query.h"

#include <linux/nl80211.h>
#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>

#include <cstdio>

#include "logging.h"
#include "stats-json.h"

LOG_CONTEXT(STATS_WIRELESS_GENERIC);

// Created only by nl80211_open, which hands it out only once the socket is connected and family
// holds the resolved nl80211 id.
struct nl80211_handle {
  nl_sock *sock = nullptr;
  int family = -1;
};

namespace {

typedef void (*nl80211_parser)(nlattr **attrs, void *arg);

// Shared by the four callbacks of one nl80211_run: parse and arg receive each valid message, error
// keeps the kernel's errno value, and done ends the receive loop.
struct nl80211_request {
  nl80211_parser parse;
  void *arg;
  int error = 0;
  bool done = false;
};

// A message whose attributes do not parse is skipped without notice, and the dump goes on either
// way (NL_OK).
int nl80211_valid(nl_msg *msg, void *arg) {
  nl80211_request *request = static_cast<nl80211_request *>(arg);
  nlattr *attrs[NL80211_ATTR_MAX + 1];
  // genlmsg_parse checks that the message holds its headers before reading attributes.
  if (genlmsg_parse(nlmsg_hdr(msg), 0, attrs, NL80211_ATTR_MAX, nullptr) == 0) request->parse(attrs, request->arg);
  return NL_OK;
}

// NL_STOP makes nl_recvmsgs return after the dump's last message, and done keeps the loop in
// nl80211_run from calling it again.
int nl80211_finish(nl_msg *, void *arg) {
  static_cast<nl80211_request *>(arg)->done = true;
  return NL_STOP;
}

// A refusal ends the request like a finish; nl80211_run tells the two apart by the nonzero error.
int nl80211_error(sockaddr_nl *, nlmsgerr *error, void *arg) {
  nl80211_request *request = static_cast<nl80211_request *>(arg);
  request->error = error->error;
  request->done = true;
  return NL_STOP;
}

// A command sent without the dump flag can end with an acknowledgement instead of a finish
// message.
int nl80211_ack(nl_msg *, void *arg) {
  static_cast<nl80211_request *>(arg)->done = true;
  return NL_STOP;
}

// Sends one command (a dump when `dump`), with the interface index when it
// is not 0, and hands every answer to `parse`.
bool nl80211_run(nl80211_handle *nl, uint8_t command, bool dump, int ifindex, nl80211_parser parse, void *arg,
                 bool split = false) {
  nl_msg *msg = nlmsg_alloc();
  if (msg == nullptr) fatal("stats: out of memory");
  genlmsg_put(msg, NL_AUTO_PORT, NL_AUTO_SEQ, nl->family, 0, dump ? NLM_F_DUMP : 0, command, 0);
  if (ifindex != 0) nla_put_u32(msg, NL80211_ATTR_IFINDEX, (uint32_t)ifindex);
  if (split) nla_put_flag(msg, NL80211_ATTR_SPLIT_WIPHY_DUMP);
  // request lives in this stack frame; the callbacks keep its address only until nl_cb_put below.
  nl80211_request request = {parse, arg};
  nl_cb *cb = nl_cb_alloc(NL_CB_DEFAULT);
  if (cb == nullptr) fatal("stats: out of memory");
  nl_cb_set(cb, NL_CB_VALID, NL_CB_CUSTOM, nl80211_valid, &request);
  nl_cb_set(cb, NL_CB_FINISH, NL_CB_CUSTOM, nl80211_finish, &request);
  nl_cb_set(cb, NL_CB_ACK, NL_CB_CUSTOM, nl80211_ack, &request);
  nl_cb_err(cb, NL_CB_CUSTOM, nl80211_error, &request);
  // The message is freed right after sending; if the send fails, rc is negative and the receive
  // loop never runs.
  int rc = nl_send_auto(nl->sock, msg);
  nlmsg_free(msg);
  while (rc >= 0 && !request.done) rc = nl_recvmsgs(nl->sock, cb);
  nl_cb_put(cb);
  if (rc < 0) {
    log_error("nl80211 command %u failed: %s\n", command, nl_geterror(rc));
    return false;
  }
  if (request.error != 0) {
    log_debug("nl80211 command %u refused: %d\n", command, request.error);
    return false;
  }
  return true;
}

// The length check keeps a short attribute from being read past its end. A missing or short
// attribute gives no value, so the record's member stays unset.
std::optional<uint32_t> nl80211_u32(nlattr *attr) {
  if (attr == nullptr || nla_len(attr) < 4) return std::nullopt;
  return nla_get_u32(attr);
}

// A one-byte value widened to uint32_t; callers reinterpret it as int8_t where it is a signed dBm
// figure.
std::optional<uint32_t> nl80211_u8(nlattr *attr) {
  if (attr == nullptr || nla_len(attr) < 1) return std::nullopt;
  return nla_get_u8(attr);
}

// Only a six-byte attribute becomes text: bytes 00 11 22 33 44 55 give "00:11:22:33:44:55", whose
// 17 characters plus the terminator fill text[18].
std::optional<std::string> nl80211_mac(nlattr *attr) {
  if (attr == nullptr || nla_len(attr) != 6) return std::nullopt;
  char text[18];
  stats_mac_text(static_cast<const uint8_t *>(nla_data(attr)), 6, text, sizeof text);
  return std::string(text);
}

// Stops at the first NUL or at the attribute's end, whichever comes first, so text without a
// terminator still stays bounded.
std::string nl80211_text(nlattr *attr) {
  const char *data = static_cast<const char *>(nla_data(attr));
  size_t length = (size_t)nla_len(attr);
  size_t end = 0;
  while (end < length && data[end] != '\0') end++;
  return std::string(data, end);
}

void nl80211_parse_iface(nlattr **attrs, void *arg) {
  std::optional<uint32_t> ifindex = nl80211_u32(attrs[NL80211_ATTR_IFINDEX]);
  // The index must be nonzero and fit the int field, and a name is required; an entry failing
  // either check is dropped, not recorded in part.
  if (!ifindex || *ifindex == 0 || *ifindex > INT32_MAX || attrs[NL80211_ATTR_IFNAME] == nullptr) return;
  nl80211_iface iface;
  iface.ifindex = (int)*ifindex;
  iface.name = nl80211_text(attrs[NL80211_ATTR_IFNAME]);
  // IFNAMSIZ counts the terminator, so a name of IFNAMSIZ characters or more is dropped.
  if (iface.name.empty() || iface.name.size() >= IFNAMSIZ) return;
  iface.wiphy = nl80211_u32(attrs[NL80211_ATTR_WIPHY]);
  iface.iftype = nl80211_u32(attrs[NL80211_ATTR_IFTYPE]);
  iface.mac = nl80211_mac(attrs[NL80211_ATTR_MAC]);
  // The SSID is kept as raw bytes, up to 32 of them, and may hold NUL bytes; a longer attribute is
  // ignored.
  if (attrs[NL80211_ATTR_SSID] != nullptr && nla_len(attrs[NL80211_ATTR_SSID]) <= 32)
    iface.ssid = std::string(static_cast<const char *>(nla_data(attrs[NL80211_ATTR_SSID])),
                             (size_t)nla_len(attrs[NL80211_ATTR_SSID]));
  iface.frequency = nl80211_u32(attrs[NL80211_ATTR_WIPHY_FREQ]);
  iface.width = nl80211_u32(attrs[NL80211_ATTR_CHANNEL_WIDTH]);
  iface.channel_type = nl80211_u32(attrs[NL80211_ATTR_WIPHY_CHANNEL_TYPE]);
  iface.tx_power_mbm = nl80211_u32(attrs[NL80211_ATTR_WIPHY_TX_POWER_LEVEL]);
  static_cast<std::vector<nl80211_iface> *>(arg)->push_back(iface);
}

// Each nested entry's type is its band. Flags are only ever set, never cleared, so bands seen
// across the pieces of a split dump add up; HT and VHT are set when any band carries those
// capabilities.
void nl80211_parse_bands(nlattr *bands, nl80211_wiphy *wiphy) {
  nlattr *band;
  int left;
  nla_for_each_nested(band, bands, left) {
    switch (nla_type(band)) {
      case NL80211_BAND_2GHZ: wiphy->band_2ghz = true; break;
      case NL80211_BAND_5GHZ: wiphy->band_5ghz = true; break;
      case NL80211_BAND_60GHZ: wiphy->band_60ghz = true; break;
      default: break;
    }
    nlattr *info[NL80211_BAND_ATTR_MAX + 1];
    if (nla_parse_nested(info, NL80211_BAND_ATTR_MAX, band, nullptr) != 0) continue;
    if (info[NL80211_BAND_ATTR_HT_CAPA] != nullptr) wiphy->ht = true;
    if (info[NL80211_BAND_ATTR_VHT_CAPA] != nullptr) wiphy->vht = true;
  }
}

// A split dump tells one wiphy in several messages: merge them.
void nl80211_parse_wiphy(nlattr **attrs, void *arg) {
  std::optional<uint32_t> index = nl80211_u32(attrs[NL80211_ATTR_WIPHY]);
  if (!index) return;
  std::vector<nl80211_wiphy> *all = static_cast<std::vector<nl80211_wiphy> *>(arg);
  // The pointer is taken after any push_back and used only within this call, so reallocation by a
  // later call cannot affect it.
  nl80211_wiphy *wiphy = nullptr;
  for (nl80211_wiphy &known : *all)
    if (known.index == *index) wiphy = &known;
  if (wiphy == nullptr) {
    all->push_back(nl80211_wiphy{});
    wiphy = &all->back();
    wiphy->index = *index;
  }
  // Each field is overwritten only when this piece carries it, so a later piece without a name or
  // antenna mask keeps what an earlier piece gave.
  if (attrs[NL80211_ATTR_WIPHY_NAME] != nullptr) wiphy->name = nl80211_text(attrs[NL80211_ATTR_WIPHY_NAME]);
  if (attrs[NL80211_ATTR_WIPHY_BANDS] != nullptr) nl80211_parse_bands(attrs[NL80211_ATTR_WIPHY_BANDS], wiphy);
  if (auto mask = nl80211_u32(attrs[NL80211_ATTR_WIPHY_ANTENNA_AVAIL_TX])) wiphy->antennas_tx = mask;
}

// A missing or unparsable nest returns a rate with every member unset.
nl80211_rate nl80211_parse_rate(nlattr *nest) {
  nl80211_rate rate;
  nlattr *info[NL80211_RATE_INFO_MAX + 1];
  if (nest == nullptr || nla_parse_nested(info, NL80211_RATE_INFO_MAX, nest, nullptr) != 0) return rate;
  rate.bitrate = nl80211_u32(info[NL80211_RATE_INFO_BITRATE32]);
  // The 32-bit bitrate is preferred and the 16-bit one is the fallback, both in 100 kb/s: 8667
  // means 866.7 Mb/s.
  if (!rate.bitrate && info[NL80211_RATE_INFO_BITRATE] != nullptr && nla_len(info[NL80211_RATE_INFO_BITRATE]) >= 2)
    rate.bitrate = nla_get_u16(info[NL80211_RATE_INFO_BITRATE]);
  rate.mcs = nl80211_u8(info[NL80211_RATE_INFO_MCS]);
  // HT MCS comes first, then VHT MCS; nss comes only from the VHT attribute.
  if (!rate.mcs) rate.mcs = nl80211_u8(info[NL80211_RATE_INFO_VHT_MCS]);
  rate.nss = nl80211_u8(info[NL80211_RATE_INFO_VHT_NSS]);
  // The widest flag wins, and 80+80 counts as 160. 20 MHz is assumed only when an MCS is known;
  // with neither an MCS nor a width flag, width stays unset.
  if (info[NL80211_RATE_INFO_160_MHZ_WIDTH] || info[NL80211_RATE_INFO_80P80_MHZ_WIDTH]) rate.width = 160;
  else if (info[NL80211_RATE_INFO_80_MHZ_WIDTH]) rate.width = 80;
  else if (info[NL80211_RATE_INFO_40_MHZ_WIDTH]) rate.width = 40;
  else if (rate.mcs) rate.width = 20;
  rate.short_gi = info[NL80211_RATE_INFO_SHORT_GI] != nullptr;
  return rate;
}

void nl80211_parse_station(nlattr **attrs, void *arg) {
  std::optional<std::string> mac = nl80211_mac(attrs[NL80211_ATTR_MAC]);
  nlattr *info[NL80211_STA_INFO_MAX + 1];
  // A station without a six-byte MAC, or with station info that does not parse, is skipped.
  if (!mac || attrs[NL80211_ATTR_STA_INFO] == nullptr ||
      nla_parse_nested(info, NL80211_STA_INFO_MAX, attrs[NL80211_ATTR_STA_INFO], nullptr) != 0)
    return;
  nl80211_station station;
  station.mac = *mac;
  // Prefers the 64-bit counter when it is present and long enough, else the 32-bit one, so counts
  // past 4 GiB are not cut.
  auto bytes = [&info](int wide, int narrow) -> std::optional<uint64_t> {
    if (info[wide] != nullptr && nla_len(info[wide]) >= 8) return nla_get_u64(info[wide]);
    return nl80211_u32(info[narrow]);
  };
  station.rx_bytes = bytes(NL80211_STA_INFO_RX_BYTES64, NL80211_STA_INFO_RX_BYTES);
  station.tx_bytes = bytes(NL80211_STA_INFO_TX_BYTES64, NL80211_STA_INFO_TX_BYTES);
  station.rx_packets = nl80211_u32(info[NL80211_STA_INFO_RX_PACKETS]);
  station.tx_packets = nl80211_u32(info[NL80211_STA_INFO_TX_PACKETS]);
  station.connected_time = nl80211_u32(info[NL80211_STA_INFO_CONNECTED_TIME]);
  // The signal byte is signed dBm: 0xC4 (196) becomes -60.
  if (auto signal = nl80211_u8(info[NL80211_STA_INFO_SIGNAL])) station.signal = (int8_t)*signal;
  if (info[NL80211_STA_INFO_CHAIN_SIGNAL] != nullptr) {
    nlattr *chain;
    int left;
    // One entry per antenna chain, in the driver's order; entries shorter than one byte are
    // skipped.
    nla_for_each_nested(chain, info[NL80211_STA_INFO_CHAIN_SIGNAL], left)
      if (nla_len(chain) >= 1) station.chain_signal.push_back((int8_t)nla_get_u8(chain));
  }
  station.rx_rate = nl80211_parse_rate(info[NL80211_STA_INFO_RX_BITRATE]);
  station.tx_rate = nl80211_parse_rate(info[NL80211_STA_INFO_TX_BITRATE]);
  static_cast<std::vector<nl80211_station> *>(arg)->push_back(station);
}

void nl80211_parse_survey(nlattr **attrs, void *arg) {
  nlattr *info[NL80211_SURVEY_INFO_MAX + 1];
  if (attrs[NL80211_ATTR_SURVEY_INFO] == nullptr ||
      nla_parse_nested(info, NL80211_SURVEY_INFO_MAX, attrs[NL80211_ATTR_SURVEY_INFO], nullptr) != 0)
    return;
  std::optional<uint32_t> noise = nl80211_u8(info[NL80211_SURVEY_INFO_NOISE]);
  // Only the channel marked in use counts, and if several entries carry the mark, the last one
  // wins. A byte of 0xA1 (161) becomes -95 dBm.
  if (info[NL80211_SURVEY_INFO_IN_USE] != nullptr && noise) *static_cast<std::optional<int> *>(arg) = (int8_t)*noise;
}

void nl80211_parse_reg(nlattr **attrs, void *arg) {
  if (attrs[NL80211_ATTR_REG_ALPHA2] != nullptr)
    *static_cast<std::optional<std::string> *>(arg) = nl80211_text(attrs[NL80211_ATTR_REG_ALPHA2]);
}

}  // namespace

// Any failure after allocation frees the handle through nl80211_close and returns nullptr, so a
// caller only ever holds a handle with a resolved family.
nl80211_handle *nl80211_open(void) {
  nl80211_handle *nl = new nl80211_handle;
  nl->sock = nl_socket_alloc();
  if (nl->sock == nullptr) fatal("stats: out of memory");
  if (genl_connect(nl->sock) != 0) {
    log_error("cannot connect to generic netlink\n");
    nl80211_close(nl);
    return nullptr;
  }
  nl->family = genl_ctrl_resolve(nl->sock, "nl80211");
  if (nl->family < 0) {
    log_info("no nl80211 driver: %s\n", nl_geterror(nl->family));
    nl80211_close(nl);
    return nullptr;
  }
  return nl;
}

// Accepts nullptr, so failure paths and callers can close without checking first.
void nl80211_close(nl80211_handle *nl) {
  if (nl == nullptr) return;
  nl_socket_free(nl->sock);
  delete nl;
}

bool nl80211_interfaces(nl80211_handle *nl, std::vector<nl80211_iface> *out) {
  return nl80211_run(nl, NL80211_CMD_GET_INTERFACE, true, 0, nl80211_parse_iface, out);
}

bool nl80211_wiphys(nl80211_handle *nl, std::vector<nl80211_wiphy> *out) {
  // The split flag makes the kernel send each wiphy in several messages, which nl80211_parse_wiphy
  // merges by index.
  return nl80211_run(nl, NL80211_CMD_GET_WIPHY, true, 0, nl80211_parse_wiphy, out, true);
}

bool nl80211_stations(nl80211_handle *nl, int ifindex, std::vector<nl80211_station> *out) {
  return nl80211_run(nl, NL80211_CMD_GET_STATION, true, ifindex, nl80211_parse_station, out);
}

std::optional<int> nl80211_noise(nl80211_handle *nl, int ifindex) {
  std::optional<int> noise;
  // The run's result is ignored: on failure noise stays unset, or keeps a value found before the
  // dump broke off.
  nl80211_run(nl, NL80211_CMD_GET_SURVEY, true, ifindex, nl80211_parse_survey, &noise);
  return noise;
}

std::optional<std::string> nl80211_country(nl80211_handle *nl) {
  std::optional<std::string> country;
  // Not a dump, so only the single reply is parsed; an unset result means no alpha2 came back,
  // whatever the cause.
  nl80211_run(nl, NL80211_CMD_GET_REG, false, 0, nl80211_parse_reg, &country);
  return country;
}

// Channel 2484 is special-cased because it lies off the 5 MHz grid. Examples: 2412 gives
// (2412-2407)/5 = 1; 5180 gives 180/5 = 36; 5955 gives 1 in the 6 GHz range, which is tested
// before the 5 GHz range; 58320 gives 2160/2160 = 1.
int nl80211_channel_of(uint32_t frequency) {
  if (frequency == 2484) return 14;
  if (frequency >= 2412 && frequency < 2484) return (int)(frequency - 2407) / 5;
  if (frequency >= 5955 && frequency <= 7115) return (int)(frequency - 5950) / 5;
  if (frequency >= 4910 && frequency <= 5895) return (int)(frequency - 5000) / 5;
  if (frequency >= 58320 && frequency <= 70200) return (int)(frequency - 56160) / 2160;
  return 0;
}

// 80+80 MHz reports as 160, the same as the rate width flags in nl80211_parse_rate.
int nl80211_width_mhz(uint32_t width) {
  switch (width) {
    case NL80211_CHAN_WIDTH_20_NOHT:
    case NL80211_CHAN_WIDTH_20: return 20;
    case NL80211_CHAN_WIDTH_40: return 40;
    case NL80211_CHAN_WIDTH_80: return 80;
    case NL80211_CHAN_WIDTH_80P80:
    case NL80211_CHAN_WIDTH_160: return 160;
    case NL80211_CHAN_WIDTH_5: return 5;
    case NL80211_CHAN_WIDTH_10: return 10;
    default: return 0;
  }
}
