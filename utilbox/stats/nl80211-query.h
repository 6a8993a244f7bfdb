// The nl80211 queries of `stats`, answered by the wireless driver over
// generic netlink (libnl): the interface dump, the wiphy dump (split, merged
// per wiphy), the station and survey dumps of an interface and the
// regulatory domain. Each answer becomes a plain record; an attribute the
// driver leaves out stays unset, so that the caller leaves its member out.
#pragma once

#include <net/if.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct nl80211_iface {
  int ifindex = 0;
  std::string name;
  std::optional<uint32_t> wiphy;
  std::optional<uint32_t> iftype;        // NL80211_IFTYPE_*
  std::optional<std::string> mac;        // "AA:BB:CC:DD:EE:FF"
  std::optional<std::string> ssid;
  std::optional<uint32_t> frequency;     // MHz
  std::optional<uint32_t> width;         // NL80211_CHAN_WIDTH_*
  std::optional<uint32_t> channel_type;  // NL80211_CHAN_* (2, 3: secondary below, above)
  std::optional<uint32_t> tx_power_mbm;
};

struct nl80211_wiphy {
  uint32_t index = 0;
  std::string name;
  bool band_2ghz = false, band_5ghz = false, band_60ghz = false;
  bool ht = false, vht = false;
  std::optional<uint32_t> antennas_tx;  // available transmit antenna mask
};

struct nl80211_rate {
  std::optional<uint32_t> bitrate;  // units of 100 kb/s
  std::optional<uint32_t> mcs;
  std::optional<uint32_t> nss;
  std::optional<uint32_t> width;    // MHz, from the width flags
  bool short_gi = false;
};

struct nl80211_station {
  std::string mac;
  std::optional<uint64_t> rx_bytes, tx_bytes;
  std::optional<uint32_t> rx_packets, tx_packets, connected_time;
  std::optional<int> signal;
  std::vector<int> chain_signal;
  nl80211_rate rx_rate, tx_rate;
};

struct nl80211_handle;

// Connects and resolves the nl80211 family; nullptr (logged) when there is no
// wireless driver.
nl80211_handle *nl80211_open(void);
void nl80211_close(nl80211_handle *nl);

// Each returns false (logged) when the driver refuses or the dump breaks off;
// what was read so far stays in `out`.
bool nl80211_interfaces(nl80211_handle *nl, std::vector<nl80211_iface> *out);
bool nl80211_wiphys(nl80211_handle *nl, std::vector<nl80211_wiphy> *out);
bool nl80211_stations(nl80211_handle *nl, int ifindex, std::vector<nl80211_station> *out);
// Noise (dBm) of the channel in use, from the survey dump.
std::optional<int> nl80211_noise(nl80211_handle *nl, int ifindex);
// The regulatory domain's country ("DE", "00" for the world domain).
std::optional<std::string> nl80211_country(nl80211_handle *nl);

// The channel number of a frequency (MHz) in the 2.4, 5, 6 and 60 GHz bands;
// 0 for any other.
int nl80211_channel_of(uint32_t frequency);
// MHz of an NL80211_CHAN_WIDTH_* value; 0 when unknown.
int nl80211_width_mhz(uint32_t width);
