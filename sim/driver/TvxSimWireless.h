// The wireless side of a simulated radio as nl80211's queries show it, free
// of any netlink: what the interface dump tells (type, SSID, channel, power),
// the wiphy (bands, HT/VHT, antennas), the survey's noise and the stations
// with their counters and rates. Every figure is optional: one that was never
// set is left out of the answers, as a driver that does not know it does.
//
// Set through the control interface, "key=value" words:
//   wifi:    iftype wiphy wiphy_name ssid freq width chantype txpower (mBm)
//            noise bands (list of 2g, 5g, 60g) ht vht antennas (mask)
//   station: mac (required) rx_bytes tx_bytes rx_packets tx_packets
//            connected signal chains (list) rx_bitrate tx_bitrate (100 kb/s)
//            tx_mcs tx_nss tx_width (40, 80, 160) tx_sgi
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct STvxSimStation {
  std::array<uint8_t, 6> mac{};
  std::map<std::string, int64_t> figures;  // the station keys above except mac and chains
  std::vector<int> chains;
};

struct STvxSimWireless {
  bool configured = false;  // set through "wifi": the interface is a wireless one
  std::map<std::string, int64_t> figures;
  std::optional<std::string> ssid;
  std::optional<std::string> wiphyName;
  std::vector<std::string> bands;
  std::vector<STvxSimStation> stations;

  std::optional<int64_t> figure(const std::string &a_key) const;
  // Applies "key=value" words; false with a message for an unknown key or value.
  bool set(const std::map<std::string, std::string> &a_words, std::string &a_error);
  // Adds or replaces (by MAC) a station.
  bool setStation(const std::map<std::string, std::string> &a_words, std::string &a_error);
};
