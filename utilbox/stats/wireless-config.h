// What the wireless daemons know about an interface: the settings of
// hostapd's configuration file, or the "STATUS" answer of wpa_supplicant,
// and the security text made of them.
//
// hostapd's file "/var/run/hostapd-<name>.conf": lines of a key and a value
// separated by blanks, tabs or "=", "#" comments. A line "interface=<name>"
// or "bss=<name>" opens the block of that interface; only the lines of the
// block of the interface asked for count. Lines longer than 255 characters
// are skipped whole.
//
// wpa_supplicant's control socket "/var/run/wpa_supplicant-<if>/<if>" (or
// "/var/run/wpa_supplicant/<if>"), reached from "/var/run/wpareq-<if>-<pid>":
// "STATUS" is answered by "name=value" lines.
//
// Security settings: "wpa" (version bits: 1 WPA, 2 WPA2, 3 both),
// "wpa_key_mgmt" (a list of "WPA-PSK", "WPA-EAP", "WPA-PSK-SHA256",
// "WPA-EAP-SHA256", "SAE", their "FT-" forms, ...), the pairwise ciphers
// "wpa_pairwise" / "rsn_pairwise" ("TKIP", "CCMP", "GCMP") and
// "wep_key0".."wep_key3" from hostapd; "key_mgmt" ("WPA2-PSK",
// "WPA2-PSK-SHA256", "WPA/IEEE 802.1X/EAP", "SAE", "NONE", ...),
// "pairwise_cipher" and "group_cipher" from wpa_supplicant. hostapd's file is
// read with hostapd's own defaults for what it leaves out; wpa_supplicant's
// "STATUS" names what is in use.
#pragma once

#include <map>
#include <string>

using wireless_settings = std::map<std::string, std::string>;

inline constexpr size_t WIRELESS_CONFIG_LINE_MAX = 255;

// The settings of `ifname`'s block in hostapd's configuration `text`.
wireless_settings wireless_config_parse(const std::string &text, const std::string &ifname);
// Reads "/var/run/hostapd-<file_name>.conf" for the block of `ifname`; false
// when the file does not exist.
bool wireless_config_read(const std::string &file_name, const std::string &ifname, wireless_settings *out);

// The "name=value" lines of a "STATUS" answer.
wireless_settings wireless_status_parse(const char *text);
// Asks wpa_supplicant for the "STATUS" of `ifname`; false when it cannot be
// reached or does not answer within 256 ms.
bool wireless_status_query(const std::string &ifname, wireless_settings *out);

// The security text of the settings: "Open", "WEP-40", "WEP-104", "WEP",
// "WPA-PSK (TKIP)", "WPA2-EAP (AES)", "WPA/WPA2-PSK (TKIP/AES)",
// "WPA2-PSK-SHA256 (AES)", "WPA2-EAP-SHA256 (AES)", "WPA3-SAE (AES)" and, for
// a network that takes both WPA2-PSK and SAE, "WPA2-PSK/WPA3-SAE (AES)".
std::string wireless_security_text(const wireless_settings &settings);
