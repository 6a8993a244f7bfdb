/*
 * Answers the nl80211 queries the simulated driver serves. handle copies the netlink and generic
 * netlink headers out of the request and parses its attributes for an interface index. It then
 * builds reply messages with builders that all start through start, which copies the request's
 * sequence and port. Values come from each interface's STvxSimWireless figures, and a missing
 * figure leaves its attribute out. Dumps end with NLMSG_DONE. Other answers get an acknowledgement
 * when NLM_F_ACK asks for one. Commands handle does not serve return false.
 */
#include "TvxSimNl80211.h"

#include <cerrno>
#include <cstring>
#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <linux/nl80211.h>
#include <map>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// What the builders need of one request: its header for sequence and port, the family id to answer
// with, the command, whether it is a dump and the IFINDEX attribute if present.
struct Query {
  nlmsghdr header;
  uint16_t family;
  uint8_t command;
  bool dump;
  std::optional<uint32_t> ifindex;
};

// Keeps only the low byte, so a signal of -60 goes out as 0xC4, which a reader taking it as s8
// turns back into -60.
void putU8(TvxSimNlWriter &a_writer, uint16_t a_type, int64_t a_value) {
  uint8_t byte = static_cast<uint8_t>(a_value);
  a_writer.put(a_type, &byte, 1);
}

// An absent figure leaves the attribute out rather than sending 0.
void putFigureU32(TvxSimNlWriter &a_writer, uint16_t a_type, std::optional<int64_t> a_value) {
  if (a_value) a_writer.putU32(a_type, static_cast<uint32_t>(*a_value));
}

// Reads the host interface's hardware address with SIOCGIFHWADDR. The name is cut to IFNAMSIZ-1
// characters, so the zeroed request keeps a terminating NUL. When the socket or the ioctl fails it
// returns false and a_mac is not written.
bool interfaceMac(const std::string &a_name, uint8_t a_mac[6]) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  strncpy(request.ifr_name, a_name.c_str(), IFNAMSIZ - 1);
  bool ok = fd >= 0 && ioctl(fd, SIOCGIFHWADDR, &request) == 0;
  if (fd >= 0) close(fd);
  if (ok) memcpy(a_mac, request.ifr_hwaddr.sa_data, 6);
  return ok;
}

// Each reply carries the request's sequence and port so the requester can match it; dump parts
// carry NLM_F_MULTI, and the generic header has version 1.
TvxSimNlWriter start(const Query &a_query, uint8_t a_command) {
  return TvxSimNlWriter(a_query.family, a_query.dump ? NLM_F_MULTI : 0, a_query.header.nlmsg_seq,
                        a_query.header.nlmsg_pid, a_command, 1);
}

TvxSimBytes interfaceMessage(const Query &a_query, const STvxSimWirelessIface &a_iface) {
  const STvxSimWireless &w = *a_iface.state;
  TvxSimNlWriter writer = start(a_query, NL80211_CMD_NEW_INTERFACE);
  writer.putU32(NL80211_ATTR_IFINDEX, a_iface.ifindex);
  writer.putString(NL80211_ATTR_IFNAME, a_iface.name);
  // A "wiphy" figure overrides the index taken from the interface's position; wiphyMessage uses
  // the same rule, so both replies agree.
  writer.putU32(NL80211_ATTR_WIPHY, static_cast<uint32_t>(w.figure("wiphy").value_or(a_iface.wiphy)));
  putFigureU32(writer, NL80211_ATTR_IFTYPE, w.figure("iftype"));
  uint8_t mac[6];
  // The MAC appears only when the host has an interface of that name.
  if (interfaceMac(a_iface.name, mac)) writer.put(NL80211_ATTR_MAC, mac, 6);
  if (w.ssid) writer.put(NL80211_ATTR_SSID, w.ssid->data(), w.ssid->size());
  putFigureU32(writer, NL80211_ATTR_WIPHY_FREQ, w.figure("freq"));
  putFigureU32(writer, NL80211_ATTR_CHANNEL_WIDTH, w.figure("width"));
  putFigureU32(writer, NL80211_ATTR_WIPHY_CHANNEL_TYPE, w.figure("chantype"));
  putFigureU32(writer, NL80211_ATTR_WIPHY_TX_POWER_LEVEL, w.figure("txpower"));
  return writer.finish();
}

TvxSimBytes wiphyMessage(const Query &a_query, const STvxSimWirelessIface &a_iface) {
  const STvxSimWireless &w = *a_iface.state;
  uint32_t index = static_cast<uint32_t>(w.figure("wiphy").value_or(a_iface.wiphy));
  TvxSimNlWriter writer = start(a_query, NL80211_CMD_NEW_WIPHY);
  writer.putU32(NL80211_ATTR_WIPHY, index);
  // Without a configured name the wiphy is called "phy" plus its index, e.g. "phy2".
  writer.putString(NL80211_ATTR_WIPHY_NAME, w.wiphyName.value_or("phy" + std::to_string(index)));
  putFigureU32(writer, NL80211_ATTR_WIPHY_ANTENNA_AVAIL_TX, w.figure("antennas"));
  // Each known band name opens its own nest inside WIPHY_BANDS and unknown names are skipped, so
  // an empty or unknown list still sends an empty bands nest.
  size_t bands = writer.beginNest(NL80211_ATTR_WIPHY_BANDS);
  static const std::map<std::string, uint16_t> BANDS{
      {"2g", NL80211_BAND_2GHZ}, {"5g", NL80211_BAND_5GHZ}, {"60g", NL80211_BAND_60GHZ}};
  for (const std::string &name : w.bands) {
    auto band = BANDS.find(name);
    if (band == BANDS.end()) continue;
    size_t nest = writer.beginNest(band->second);
    // The ht and vht figures act as switches: any nonzero value adds the fixed capability word to
    // every listed band.
    if (w.figure("ht").value_or(0)) writer.putU16(NL80211_BAND_ATTR_HT_CAPA, 0x016e);
    if (w.figure("vht").value_or(0)) writer.putU32(NL80211_BAND_ATTR_VHT_CAPA, 0x03800032);
    writer.endNest(nest);
  }
  writer.endNest(bands);
  return writer.finish();
}

// Reads prefixed figures, e.g. prefix "rx_" reads rx_bitrate, rx_mcs, rx_nss, rx_width and rx_sgi;
// the rate nest is written only when bitrate or mcs is present.
void putRate(TvxSimNlWriter &a_writer, uint16_t a_type, const STvxSimStation &a_station, const char *a_prefix) {
  std::string prefix = a_prefix;
  auto figure = [&a_station, &prefix](const char *a_key) -> std::optional<int64_t> {
    auto found = a_station.figures.find(prefix + a_key);
    if (found == a_station.figures.end()) return std::nullopt;
    return found->second;
  };
  if (!figure("bitrate") && !figure("mcs")) return;
  size_t nest = a_writer.beginNest(a_type);
  if (auto bitrate = figure("bitrate")) {
    a_writer.putU32(NL80211_RATE_INFO_BITRATE32, static_cast<uint32_t>(*bitrate));
    // BITRATE32 is always sent, and the 16-bit field only when the value fits: 70000 goes out in
    // BITRATE32 alone.
    if (*bitrate <= 0xFFFF) a_writer.putU16(NL80211_RATE_INFO_BITRATE, static_cast<uint16_t>(*bitrate));
  }
  // A present nss figure switches the MCS attribute from the HT one to the VHT one.
  bool vht = figure("nss").has_value();
  if (auto mcs = figure("mcs")) putU8(a_writer, vht ? NL80211_RATE_INFO_VHT_MCS : NL80211_RATE_INFO_MCS, *mcs);
  if (auto nss = figure("nss")) putU8(a_writer, NL80211_RATE_INFO_VHT_NSS, *nss);
  // A missing width counts as 20, which adds no width flag; any value other than 40, 80 or 160
  // adds none either.
  int64_t width = figure("width").value_or(20);
  if (width == 40) a_writer.put(NL80211_RATE_INFO_40_MHZ_WIDTH, nullptr, 0);
  if (width == 80) a_writer.put(NL80211_RATE_INFO_80_MHZ_WIDTH, nullptr, 0);
  if (width == 160) a_writer.put(NL80211_RATE_INFO_160_MHZ_WIDTH, nullptr, 0);
  if (figure("sgi").value_or(0)) a_writer.put(NL80211_RATE_INFO_SHORT_GI, nullptr, 0);
  a_writer.endNest(nest);
}

TvxSimBytes stationMessage(const Query &a_query, const STvxSimWirelessIface &a_iface, const STvxSimStation &a_station) {
  TvxSimNlWriter writer = start(a_query, NL80211_CMD_NEW_STATION);
  writer.putU32(NL80211_ATTR_IFINDEX, a_iface.ifindex);
  writer.put(NL80211_ATTR_MAC, a_station.mac.data(), 6);
  size_t info = writer.beginNest(NL80211_ATTR_STA_INFO);
  auto figure = [&a_station](const char *a_key) -> std::optional<int64_t> {
    auto found = a_station.figures.find(a_key);
    if (found == a_station.figures.end()) return std::nullopt;
    return found->second;
  };
  // Byte counters go out twice, cut to 32 bits and in full: 5000000000 sends 705032704 in RX_BYTES
  // and the whole value in RX_BYTES64, in host byte order.
  if (auto bytes = figure("rx_bytes")) {
    uint64_t value = static_cast<uint64_t>(*bytes);
    writer.putU32(NL80211_STA_INFO_RX_BYTES, static_cast<uint32_t>(value));
    writer.put(NL80211_STA_INFO_RX_BYTES64, &value, 8);
  }
  if (auto bytes = figure("tx_bytes")) {
    uint64_t value = static_cast<uint64_t>(*bytes);
    writer.putU32(NL80211_STA_INFO_TX_BYTES, static_cast<uint32_t>(value));
    writer.put(NL80211_STA_INFO_TX_BYTES64, &value, 8);
  }
  putFigureU32(writer, NL80211_STA_INFO_RX_PACKETS, figure("rx_packets"));
  putFigureU32(writer, NL80211_STA_INFO_TX_PACKETS, figure("tx_packets"));
  putFigureU32(writer, NL80211_STA_INFO_CONNECTED_TIME, figure("connected"));
  if (auto signal = figure("signal")) putU8(writer, NL80211_STA_INFO_SIGNAL, *signal);
  if (!a_station.chains.empty()) {
    size_t chains = writer.beginNest(NL80211_STA_INFO_CHAIN_SIGNAL);
    // Each chain's signal is a u8 attribute whose type is its position, starting at 0.
    for (size_t i = 0; i < a_station.chains.size(); ++i) putU8(writer, static_cast<uint16_t>(i), a_station.chains[i]);
    writer.endNest(chains);
  }
  putRate(writer, NL80211_STA_INFO_RX_BITRATE, a_station, "rx_");
  putRate(writer, NL80211_STA_INFO_TX_BITRATE, a_station, "tx_");
  writer.endNest(info);
  return writer.finish();
}

TvxSimBytes surveyMessage(const Query &a_query, const STvxSimWirelessIface &a_iface) {
  const STvxSimWireless &w = *a_iface.state;
  TvxSimNlWriter writer = start(a_query, NL80211_CMD_NEW_SURVEY_RESULTS);
  writer.putU32(NL80211_ATTR_IFINDEX, a_iface.ifindex);
  size_t info = writer.beginNest(NL80211_ATTR_SURVEY_INFO);
  putFigureU32(writer, NL80211_SURVEY_INFO_FREQUENCY, w.figure("freq"));
  if (auto noise = w.figure("noise")) putU8(writer, NL80211_SURVEY_INFO_NOISE, *noise);
  // The survey has one entry, for the interface's own frequency, and it is always flagged in use.
  writer.put(NL80211_SURVEY_INFO_IN_USE, nullptr, 0);
  writer.endNest(info);
  return writer.finish();
}

// NLMSG_DONE has no generic header, only an int 0 as payload.
TvxSimBytes done(const Query &a_query) {
  TvxSimNlWriter writer(NLMSG_DONE, NLM_F_MULTI, a_query.header.nlmsg_seq, a_query.header.nlmsg_pid);
  int zero = 0;
  writer.putRaw(&zero, sizeof zero);
  return writer.finish();
}

// Matches only a configured interface with the requested index; a request without IFINDEX always
// gives nullptr.
const STvxSimWirelessIface *find(const std::vector<STvxSimWirelessIface> &a_ifaces, std::optional<uint32_t> a_index) {
  for (const auto &iface : a_ifaces)
    if (a_index && iface.ifindex == *a_index && iface.state->configured) return &iface;
  return nullptr;
}

}  // namespace

bool TvxSimNl80211::handle(const uint8_t *a_message, size_t a_length, uint16_t a_family,
                           const std::vector<STvxSimWirelessIface> &a_ifaces, const std::string &a_country,
                           std::vector<TvxSimBytes> &a_out) {
  Query query{};
  // The headers are copied out with memcpy and their lengths are subtracted from a_length, so
  // a_message must hold at least NLMSG_HDRLEN + GENL_HDRLEN bytes.
  memcpy(&query.header, a_message, sizeof query.header);
  genlmsghdr genl;
  memcpy(&genl, a_message + NLMSG_HDRLEN, sizeof genl);
  query.family = a_family;
  query.command = genl.cmd;
  // NLM_F_DUMP is two bits, and both must be set.
  query.dump = (query.header.nlmsg_flags & NLM_F_DUMP) == NLM_F_DUMP;
  std::map<uint16_t, STvxSimAttr> attrs;
  // The parse result is not checked; attributes found before a malformed one are still used.
  tvxSimParseAttrs(a_message + NLMSG_HDRLEN + GENL_HDRLEN, a_length - NLMSG_HDRLEN - GENL_HDRLEN, attrs);
  if (attrs.count(NL80211_ATTR_IFINDEX)) query.ifindex = attrs[NL80211_ATTR_IFINDEX].u32();
  const STvxSimWirelessIface *iface = find(a_ifaces, query.ifindex);
  // fail queues an NLMSG_ERROR for the request; each caller then returns true at once, so no DONE
  // or ACK follows.
  auto fail = [&](int a_error) { a_out.push_back(tvxSimNlError(a_message, a_error)); };
  switch (query.command) {
    case NL80211_CMD_GET_INTERFACE:
      // A dump lists every configured interface, possibly none; a single query needs IFINDEX to
      // name a configured interface.
      if (query.dump) {
        for (const auto &each : a_ifaces)
          if (each.state->configured) a_out.push_back(interfaceMessage(query, each));
      } else if (iface != nullptr) {
        a_out.push_back(interfaceMessage(query, *iface));
      } else {
        fail(-EOPNOTSUPP);
        return true;
      }
      break;
    case NL80211_CMD_GET_WIPHY:
      // Sends one message per configured interface, dump or not, and ignores IFINDEX.
      for (const auto &each : a_ifaces)
        if (each.state->configured) a_out.push_back(wiphyMessage(query, each));
      break;
    case NL80211_CMD_GET_STATION:
    case NL80211_CMD_GET_SURVEY:
      // Station and survey queries need a known interface and a dump; a missing interface takes
      // precedence, so it gives -ENODEV even without a dump flag.
      if (iface == nullptr || !query.dump) {
        fail(iface == nullptr ? -ENODEV : -EOPNOTSUPP);
        return true;
      }
      if (query.command == NL80211_CMD_GET_SURVEY) a_out.push_back(surveyMessage(query, *iface));
      else
        for (const auto &station : iface->state->stations) a_out.push_back(stationMessage(query, *iface, station));
      break;
    case NL80211_CMD_GET_REG: {
      // With no country set the query fails with -ENODATA.
      if (a_country.empty()) {
        fail(-ENODATA);
        return true;
      }
      TvxSimNlWriter writer = start(query, NL80211_CMD_GET_REG);
      writer.putString(NL80211_ATTR_REG_ALPHA2, a_country);
      a_out.push_back(writer.finish());
      break;
    }
    default:
      return false;
  }
  // Reached only after an answer was built: a dump ends with DONE, and any other request gets an
  // ACK only when it set NLM_F_ACK.
  if (query.dump) a_out.push_back(done(query));
  else if (query.header.nlmsg_flags & NLM_F_ACK) a_out.push_back(tvxSimNlError(a_message, 0));
  return true;
}
