/*
 * Builds the wireless statistics document from nl80211 data: wireless_collect opens one nl80211
 * handle, loads the interfaces, wiphys and country into a wireless_state, then builds the "radios"
 * object and the "vaps" and "peers" arrays from that state. radios must run before vaps_and_peers,
 * because it records each 60 GHz radio's channel width in state.widths and vaps_and_peers reads
 * those widths when it hands a VAP to the tvx completion. Each VAP's settings come from hostapd's
 * file or wpa_supplicant's status and supply the ssid fallback, the hidden flag and the security
 * text. An interface's peers are appended before its VAP is completed, so the tvx code can find
 * and amend them in place.
 */
#include "wireless-generic.h"

#include <linux/nl80211.h>

#include <bit>
#include <cstring>

#include "json-text.h"
#include "logging.h"
#include "json-file.h"
#include "stats-json.h"
#include "wireless-config.h"
#include "wireless-tvx.h"

LOG_CONTEXT(STATS_WIRELESS_GENERIC);

namespace {

constexpr char WLAN_PREFIX[] = "wlan";
constexpr size_t WLAN_PREFIX_LENGTH = sizeof WLAN_PREFIX - 1;
// Indexed by the nl80211 interface type; vap_entry only indexes it for types below 7 and gives ""
// for any other type or a missing one.
const char *const OPERATION_MODES[] = {"auto", "ad-hoc", "client", "master", "repeater", "secondary", "monitor"};

// Per-collection state shared by radios and vaps_and_peers; the lists stay empty when no nl80211
// handle could be opened.
struct wireless_state {
  const iflist *list;
  nl80211_handle *nl;
  std::vector<nl80211_iface> ifaces;
  std::vector<nl80211_wiphy> wiphys;
  std::optional<std::string> country;
  // Filled by radios and read by vaps_and_peers with the name from wireless_radio_name; a VAP
  // whose radio has no entry is completed with width 0.
  std::map<std::string, int> widths;  // 60 GHz radio name -> channel width
};

// The interface's MAC as nl80211 tells it, else as the interface list has it.
std::string mac_of(const wireless_state &state, const nl80211_iface &iface) {
  if (iface.mac) return *iface.mac;
  const iflist_iface *link = iflist_find(state.list, iface.name.c_str());
  // Stays "" when the interface list has no such link, so the JSON then carries an empty MAC.
  char text[3 * IFLIST_HWADDR_MAX] = "";
  if (link != nullptr) stats_mac_text(link->hwaddr, link->hwaddr_len, text, sizeof text);
  return text;
}

bool is_wlan(const std::string &name) { return name.compare(0, WLAN_PREFIX_LENGTH, WLAN_PREFIX) == 0; }
// "wlan0" is a radio, while "wlan10" and "wlan0-1" are not, because the name must be exactly one
// character longer than the prefix.
bool is_radio(const std::string &name) { return is_wlan(name) && name.size() == WLAN_PREFIX_LENGTH + 1; }
// Any "wlan" name without "sta" in it passes: "wlan0" is taken as 60 GHz and "wlan0sta" is not.
bool is_60ghz(const std::string &name) { return is_wlan(name) && name.find("sta") == std::string::npos; }

const nl80211_wiphy *find_wiphy(const wireless_state &state, const nl80211_iface &iface) {
  if (!iface.wiphy) return nullptr;
  for (const nl80211_wiphy &wiphy : state.wiphys)
    if (wiphy.index == *iface.wiphy) return &wiphy;
  return nullptr;
}

// The settings of an interface: hostapd's file (by radio, then by
// interface), else wpa_supplicant's status.
wireless_settings settings_of(const std::string &radio, const std::string &ifname) {
  wireless_settings settings;
  // The file named after the radio is tried first and the one named after the interface second;
  // the status query runs only when neither file exists and may leave the settings empty.
  if (wireless_config_read(radio, ifname, &settings) || wireless_config_read(ifname, ifname, &settings))
    return settings;
  wireless_status_query(ifname, &settings);
  return settings;
}

int configured_channel(const nl80211_iface &iface, const wireless_settings &settings) {
  auto found = settings.find("channel");
  if (found != settings.end()) {
    char *end;
    long channel = std::strtol(found->second.c_str(), &end, 10);
    // Only a complete decimal number from 0 to 255 is taken: "11" gives 11, while "11a", "" and
    // "300" fall back to the channel derived from the current frequency, or 0 when none is known.
    if (*end == '\0' && !found->second.empty() && channel >= 0 && channel <= 255) return (int)channel;
  }
  return iface.frequency ? nl80211_channel_of(*iface.frequency) : 0;
}

void generic_radio(json_t *radio, wireless_state &state, const nl80211_iface &iface) {
  const nl80211_wiphy *wiphy = find_wiphy(state, iface);
  if (wiphy != nullptr)
    stats_set(radio, "phy", json_text_new(wiphy->name.empty() ? "phy" + std::to_string(wiphy->index) : wiphy->name));
  if (wiphy != nullptr) stats_set(radio, "protocol", json_string(wireless_protocol(*wiphy).c_str()));
  if (wiphy != nullptr && wiphy->antennas_tx)
    stats_set(radio, "antennas", json_integer(std::popcount(*wiphy->antennas_tx & 0xFFu)));
  // nl80211 reports the power in mBm, so 2000 becomes 20 dBm.
  if (iface.tx_power_mbm) stats_set(radio, "txPower", json_integer(*iface.tx_power_mbm / 100));
  if (iface.frequency) {
    stats_set(radio, "channel", json_integer(nl80211_channel_of(*iface.frequency)));
    stats_set(radio, "frequency", json_integer(*iface.frequency));
  }
  std::string width = wireless_width_text(iface);
  if (!width.empty()) stats_set(radio, "channelWidth", json_string(width.c_str()));
  if (std::optional<int> noise = nl80211_noise(state.nl, iface.ifindex)) stats_set(radio, "noise", json_integer(*noise));
  if (state.country) stats_set(radio, "countryCode", json_text_new(*state.country));
}

json_t *radios(wireless_state &state) {
  json_t *all = stats_object();
  for (const nl80211_iface &iface : state.ifaces) {
    if (!is_radio(iface.name)) continue;
    const iflist_iface *link = iflist_find(state.list, iface.name.c_str());
    json_t *radio = stats_object();
    stats_set(all, iface.name.c_str(), radio);
    stats_set(radio, "mac", json_string(mac_of(state, iface).c_str()));
    stats_set(radio, "name", json_text_new(iface.name));
    // A radio that is down or missing from the interface list gets only "mac", "name" and
    // "disabled".
    if (link != nullptr && link->up)
      generic_radio(radio, state, iface);
    else
      stats_set(radio, "disabled", json_true());
    // For a 60 GHz radio, tvx_complete_radio overwrites "protocol", "channelWidth", "frequency"
    // and "channel" set just above, whether or not the radio is up, and its returned width is kept
    // for the radio's VAPs.
    if (is_60ghz(iface.name)) {
      wireless_settings settings = settings_of(iface.name, iface.name);
      state.widths[iface.name] = tvx_complete_radio(radio, iface.name.c_str(), iface.frequency.value_or(0),
                                                    configured_channel(iface, settings));
    }
  }
  return all;
}

json_t *vap_entry(const wireless_state &state, const nl80211_iface &iface, const std::string &radio,
                  size_t peer_count) {
  wireless_settings settings = settings_of(radio, iface.name);
  json_t *vap = stats_object();
  stats_set(vap, "ifIndex", json_integer(iface.ifindex));
  stats_set(vap, "name", json_text_new(iface.name));
  stats_set(vap, "mac", json_string(mac_of(state, iface).c_str()));
  stats_set(vap, "radio", json_text_new(radio));
  uint32_t type = iface.iftype.value_or(UINT32_MAX);
  stats_set(vap, "operationMode", json_string(type < 7 ? OPERATION_MODES[type] : ""));
  // The SSID nl80211 reports wins; otherwise the settings' "ssid" is used, else "".
  std::string ssid = iface.ssid ? *iface.ssid : settings.count("ssid") ? settings.at("ssid") : "";
  stats_set(vap, "ssid", json_text_new(ssid));
  auto hidden = settings.find("ignore_broadcast_ssid");
  // Any value other than "0" marks the SSID as hidden, and a missing key counts as not hidden.
  stats_set(vap, "hiddenSsid", json_boolean(hidden != settings.end() && hidden->second != "0"));
  stats_set(vap, "peerCount", json_integer((json_int_t)peer_count));
  stats_set(vap, "security", json_string(wireless_security_text(settings).c_str()));
  return vap;
}

json_t *peer_entry(const nl80211_iface &iface, const nl80211_station &station) {
  json_t *peer = stats_object();
  stats_set(peer, "mac", json_string(station.mac.c_str()));
  stats_set(peer, "vap", json_text_new(iface.name));
  stats_set(peer, "vapIfIndex", json_integer(iface.ifindex));
  // Generic over the optional types of the station fields; a field without a value adds no member.
  auto put = [peer](const char *key, auto value) {
    if (value) stats_set(peer, key, json_integer((json_int_t)*value));
  };
  // The 64-bit byte counters go through json_file_unsigned instead of json_integer.
  auto put_count = [peer](const char *key, std::optional<uint64_t> value) {
    if (value) stats_set(peer, key, json_file_unsigned(*value));
  };
  put_count("rxBytes", station.rx_bytes);
  put("rxPackets", station.rx_packets);
  put_count("txBytes", station.tx_bytes);
  put("txPackets", station.tx_packets);
  put("linkUptime", station.connected_time);
  put("combinedSignal", station.signal);
  json_t *chains = stats_array();
  for (int signal : station.chain_signal) stats_append(chains, json_integer(signal));
  // "signal" is always present, as an empty array when no per-chain figures were reported.
  stats_set(peer, "signal", chains);
  // nl80211 bitrates are in units of 100 kbit/s, so dividing by 10 gives Mb/s: 8665 becomes 866.
  if (station.rx_rate.bitrate) stats_set(peer, "rxRate", json_integer(*station.rx_rate.bitrate / 10));
  if (station.tx_rate.bitrate) stats_set(peer, "txRate", json_integer(*station.tx_rate.bitrate / 10));
  put("mcs", station.tx_rate.mcs);
  put("nss", station.tx_rate.nss);
  put("width", station.tx_rate.width);
  // "shortgi" is only written when an MCS is known, so legacy rates carry no guard-interval flag.
  if (station.tx_rate.mcs) stats_set(peer, "shortgi", json_boolean(station.tx_rate.short_gi));
  return peer;
}

void vaps_and_peers(wireless_state &state, json_t *vaps, json_t *peers) {
  for (const nl80211_iface &iface : state.ifaces) {
    std::vector<nl80211_station> stations;
    // Stations are only asked for on "wlan" interfaces; every other interface still gets a VAP
    // entry, with a peerCount of 0.
    if (is_wlan(iface.name)) nl80211_stations(state.nl, iface.ifindex, &stations);
    // Peers go into the array before tvx_complete_vap runs, since that function looks them up by
    // interface name and MAC.
    for (const nl80211_station &station : stations) stats_append(peers, peer_entry(iface, station));
    std::string radio = wireless_radio_name(state.list, iface.name.c_str());
    json_t *vap = vap_entry(state, iface, radio, stations.size());
    stats_append(vaps, vap);
    if (!is_60ghz(iface.name)) continue;
    auto width = state.widths.find(radio);
    const iflist_iface *link = iflist_find(state.list, iface.name.c_str());
    // An interface missing from the list is completed with zero counters.
    iflist_counters counters = link ? link->counters : iflist_counters{};
    tvx_complete_vap(vap, peers, iface.name.c_str(), width == state.widths.end() ? 0 : width->second,
                     counters.rx_packets, counters.rx_errors, counters.tx_packets);
  }
}

}  // namespace

std::string wireless_width_text(const nl80211_iface &iface) {
  if (!iface.width) return "";
  int mhz = nl80211_width_mhz(*iface.width);
  if (mhz == 0) return "";
  // A 40 MHz channel whose secondary channel lies below or above gives "40+"; other 40 MHz channel
  // types give "40".
  if (mhz == 40 && iface.channel_type && (*iface.channel_type == NL80211_CHAN_HT40MINUS ||
                                          *iface.channel_type == NL80211_CHAN_HT40PLUS))
    return "40+";
  return std::to_string(mhz);
}

std::string wireless_protocol(const nl80211_wiphy &wiphy) {
  std::string text = "11";
  if (wiphy.band_5ghz) text += "a";
  if (wiphy.band_2ghz) text += "bg";
  if (wiphy.ht) text += "n";
  if (wiphy.vht) text += "ac";
  if (wiphy.band_60ghz) text += "ad";
  return text;
}

std::string wireless_radio_name(const iflist *list, const char *ifname) {
  const iflist_iface *link = iflist_find(list, ifname);
  if (link != nullptr && link->parent_index != 0)
    if (const iflist_iface *parent = iflist_find_index(list, link->parent_index)) return parent->name;
  const char *dash = std::strchr(ifname, '-');
  // Without a parent interface, "wlan0-1" gives "wlan0", and a name without a dash is its own
  // radio.
  return dash ? std::string(ifname, (size_t)(dash - ifname)) : std::string(ifname);
}

json_t *wireless_collect(const iflist *list) {
  json_t *doc = stats_object();
  json_t *radio_members = nullptr;
  json_t *vaps = stats_array(), *peers = stats_array();
  // When nl80211_open fails, the lists stay empty and the document still gets an empty "radios"
  // object and empty "vaps" and "peers" arrays.
  wireless_state state = {list, nl80211_open(), {}, {}, {}, {}};
  if (state.nl != nullptr) {
    nl80211_interfaces(state.nl, &state.ifaces);
    nl80211_wiphys(state.nl, &state.wiphys);
    state.country = nl80211_country(state.nl);
  }
  radio_members = radios(state);
  vaps_and_peers(state, vaps, peers);
  nl80211_close(state.nl);
  stats_set(doc, "radios", radio_members);
  stats_set(doc, "vaps", vaps);
  stats_set(doc, "peers", peers);
  return doc;
}
