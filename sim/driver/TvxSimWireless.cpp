/*
 * Applies control-interface "key=value" words to a radio's wireless state and its station list.
 * set and setStation walk the word map in key order: text keys are stored as given, "bands" and
 * "chains" are split on commas, and numeric keys are accepted only when listed in a fixed set and
 * fully parsed. An unknown key or a bad value stops the walk with a message. figure returns one
 * stored number, or nullopt if it was never set.
 */
#include "TvxSimWireless.h"

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>

namespace {

const std::set<std::string> &wifiNumbers() {
  static const std::set<std::string> keys{"iftype", "wiphy", "freq",  "width", "chantype",
                                          "txpower", "noise", "ht",   "vht",   "antennas"};
  return keys;
}

const std::set<std::string> &stationNumbers() {
  static const std::set<std::string> keys{"rx_bytes",   "tx_bytes",   "rx_packets", "tx_packets",
                                          "connected",  "signal",     "rx_bitrate", "tx_bitrate",
                                          "tx_mcs",     "tx_nss",     "tx_width",   "tx_sgi"};
  return keys;
}

// Base 0 accepts decimal, 0x hex and leading-0 octal: "0x1F" gives 31 and "010" gives 8. Empty
// text and trailing characters such as "12dB" are rejected.
bool number(const std::string &a_text, int64_t &a_value) {
  char *end = nullptr;
  a_value = strtoll(a_text.c_str(), &end, 0);
  return !a_text.empty() && *end == '\0';
}

// Empty items are skipped, so "2g,,5g," gives {2g, 5g}.
std::vector<std::string> list(const std::string &a_text) {
  std::vector<std::string> items;
  std::istringstream in(a_text);
  for (std::string item; std::getline(in, item, ',');)
    if (!item.empty()) items.push_back(item);
  return items;
}

}  // namespace

std::optional<int64_t> STvxSimWireless::figure(const std::string &a_key) const {
  auto found = figures.find(a_key);
  if (found == figures.end()) return std::nullopt;
  return found->second;
}

bool STvxSimWireless::set(const std::map<std::string, std::string> &a_words, std::string &a_error) {
  for (const auto &[key, value] : a_words) {
    int64_t n = 0;
    // The walk is not atomic: keys sorted before a bad one stay applied, and configured is set
    // only when every word succeeds.
    if (key == "iface") continue;
    if (key == "ssid") ssid = value;
    else if (key == "wiphy_name") wiphyName = value;
    else if (key == "bands") bands = list(value);
    else if (wifiNumbers().count(key) && number(value, n)) figures[key] = n;
    else {
      a_error = "bad wifi setting " + key + "=" + value;
      return false;
    }
  }
  configured = true;
  return true;
}

bool STvxSimWireless::setStation(const std::map<std::string, std::string> &a_words, std::string &a_error) {
  STvxSimStation station;
  auto mac = a_words.find("mac");
  unsigned b[6];
  // A mac is required. The station is built locally, so a failing word leaves the station list
  // unchanged.
  if (mac == a_words.end() ||
      sscanf(mac->second.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6) {
    a_error = "station needs mac=AA:BB:CC:DD:EE:FF";
    return false;
  }
  for (int i = 0; i < 6; ++i) station.mac[i] = static_cast<uint8_t>(b[i]);
  for (const auto &[key, value] : a_words) {
    int64_t n = 0;
    if (key == "iface" || key == "mac") continue;
    if (key == "chains") {
      for (const auto &item : list(value)) {
        if (!number(item, n)) {
          a_error = "bad chains " + value;
          return false;
        }
        station.chains.push_back(static_cast<int>(n));
      }
    } else if (stationNumbers().count(key) && number(value, n)) {
      station.figures[key] = n;
    } else {
      a_error = "bad station setting " + key + "=" + value;
      return false;
    }
  }
  // A known MAC is replaced whole, so counters not given again are dropped.
  for (auto &known : stations)
    if (known.mac == station.mac) {
      known = station;
      return true;
    }
  stations.push_back(station);
  return true;
}
