// The wireless group of `stats`, "/var/run/stats/wireless.json":
//
//   "radios"  one member per interface named "wlan" and one more character:
//             "mac", "name", then for an enabled radio "phy", "protocol",
//             "antennas", "txPower", "channel", "frequency", "channelWidth",
//             "noise", "countryCode" (what the driver does not tell is left
//             out), for a disabled one "disabled": true; a 60 GHz radio
//             (named "wlan...", without "sta") is completed from the radio
//             itself (wireless-tvx.h)
//   "vaps"    one entry per wireless interface: "ifIndex", "name", "mac",
//             "radio", "operationMode", "ssid", "hiddenSsid", "peerCount",
//             "security"
//   "peers"   one entry per station of the "wlan" interfaces: "mac", "vap",
//             "vapIfIndex", "rxBytes", "rxPackets", "txBytes", "txPackets",
//             "linkUptime", "combinedSignal", "signal", "rxRate", "txRate"
//             (Mb/s), and "mcs", "nss", "width", "shortgi" of the transmit rate
//
// The generic members come from nl80211: "protocol" is "11" and a letter
// group per mode of the wiphy's bands ("a" 5 GHz, "b" and "g" 2.4 GHz, "n"
// HT, "ac" VHT, "ad" 60 GHz); "antennas" counts the available transmit
// antennas (8-bit mask); "txPower" is the interface's power in dBm; "noise"
// is the survey's figure of the channel in use; "countryCode" the regulatory
// domain. "channelWidth" is the width in MHz, "40+" for a 40 MHz channel
// whose secondary channel lies below or above (channel types 2 and 3).
// "operationMode" names the interface type 0 to 6: "auto", "ad-hoc",
// "client", "master", "repeater", "secondary", "monitor".
#pragma once

#include <jansson.h>

#include "iflist.h"
#include "nl80211-query.h"

// The channel width text of an interface.
std::string wireless_width_text(const nl80211_iface &iface);
// "11..." of a wiphy's modes.
std::string wireless_protocol(const nl80211_wiphy &wiphy);
// The radio of a VAP: the parent interface, the name up to its first "-",
// or the whole name.
std::string wireless_radio_name(const iflist *list, const char *ifname);

json_t *wireless_collect(const iflist *list);
