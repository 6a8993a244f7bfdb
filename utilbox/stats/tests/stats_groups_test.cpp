// The parts of `stats` that turn outside input into figures: the CPU load
// history, the switch statistics file, hostapd's configuration and the
// security text, and the 60 GHz radio's MIB answers and formulas.
#include <gtest/gtest.h>
#include <jansson.h>

#include <cstring>
#include <string>
#include <vector>

#include "child.h"
#include "ethernet-ca-ne.h"
#include "interfaces.h"
#include "nl80211-query.h"
#include "stats-json.h"
#include "system.h"
#include "wireless-config.h"
#include "wireless-generic.h"
#include "wireless-tvx.h"

namespace {

// Serializes `value` as compact JSON and drops the caller's reference to it, so a parser's result
// can be passed straight in. JSON_ENCODE_ANY lets a bare array be dumped, and a failed dump gives
// an empty string.
std::string compact(json_t *value) {
  char *text = json_dumps(value, JSON_COMPACT | JSON_ENCODE_ANY);
  std::string out = text ? text : "";
  std::free(text);
  json_decref(value);
  return out;
}

TEST(StatsSystem, CpuUsageIsTheRoundedMedianOfTheHistory) {
  // hundred_low holds 100 lines of 0.10, and hundred_and_one adds three lines of 0.90 after them.
  std::string hundred_low, hundred_and_one;
  for (int i = 0; i < 100; i++) hundred_low += "0.10\n";
  hundred_and_one = hundred_low + "0.90\n0.90\n0.90\n";
  // Each case pairs a history text with the expected percentage; "0.9 0.1 0.2", for example, sorts
  // to 0.1 0.2 0.9, and its median 0.2 gives 20.
  struct {
    std::string text;
    int usage;
  } cases[] = {
      {"0.01\n0.02\n0.03\n0.04\n", 3},  // mean of the middle two: 0.025
      {"0.5\n", 50},
      {"0.9 0.1 0.2", 20},               // sorted first
      {"1.2\n1.5\n", 100},               // at most 100
      {"-1.11\n", 0},                     // and at least 0: -1 means no history
      {"", -1},
      {"\n\n", -1},
      {"0.3\nnan\n0.9\n", 30},           // reading stops at a word that is no number
      {"0.4\n0.6\nbroken", 50},
      {hundred_and_one, 10},             // only the first 100 values count
  };
  // A failing case prints its text, which names the history that broke.
  for (const auto &c : cases) EXPECT_EQ(system_cpu_usage(c.text.c_str()), c.usage) << c.text;
}

// One switch record: present, link, duplex, autoneg, speed, six counters.
std::vector<uint8_t> switch_record(uint8_t present, uint8_t link, uint8_t duplex, uint8_t autoneg, uint32_t speed,
                                   uint64_t first_counter) {
  // Builds a zero-filled record of SWITCH_RECORD_SIZE bytes. It has four flag bytes, a 4-byte
  // little-endian speed at offset 4, then six 8-byte little-endian counters from offset 8: 8 + 6 *
  // 8 = 56 bytes. That matches the 449-byte file below, which is eight records plus one byte.
  std::vector<uint8_t> r(SWITCH_RECORD_SIZE, 0);
  r[0] = present, r[1] = link, r[2] = duplex, r[3] = autoneg;
  for (int i = 0; i < 4; i++) r[4 + i] = (uint8_t)(speed >> (8 * i));
  for (int c = 0; c < 6; c++)
    for (int i = 0; i < 8; i++) r[8 + 8 * c + i] = (uint8_t)((first_counter + c) >> (8 * i));
  return r;
}

TEST(StatsSwitch, WholeRecordsOfPresentPortsInPortOrder) {
  std::vector<uint8_t> file;
  // Appends one record's bytes to the simulated statistics file.
  auto add = [&file](const std::vector<uint8_t> &r) { file.insert(file.end(), r.begin(), r.end()); };
  add(switch_record(1, 1, 1, 1, 1000, 0x0102030405060708ull));
  add(switch_record(0, 1, 1, 1, 100, 7));  // no port: left out
  add(switch_record(1, 0, 0, 0, 10, 20));  // link down: no speed, no duplex
  add(switch_record(1, 1, 2, 0, 100, 30)); // duplex other than 1: half
  // Records 4 to 7 are present ports whose first counters are 44 to 47.
  for (int i = 4; i < 8; i++) add(switch_record(1, 1, 1, 0, 10, 40 + i));
  file.push_back(0xFF);  // 449 bytes: the ninth byte run is no record
  const std::string first =
      R"({"port":0,"link":true,"speed":1000,"duplex":"full","autoneg":true,"rx_bytes":72623859790382856,)"
      R"("tx_bytes":72623859790382857,"rx_packets":72623859790382858,"tx_packets":72623859790382859,)"
      R"("rx_error":72623859790382860,"tx_error":72623859790382861})";
  const std::string down =
      R"({"port":2,"link":false,"autoneg":false,"rx_bytes":20,"tx_bytes":21,"rx_packets":22,"tx_packets":23,)"
      R"("rx_error":24,"tx_error":25})";
  // A length of 112 covers two records, and the second is absent, so only port 0 appears; 168
  // covers three and adds port 2.
  EXPECT_EQ(compact(switch_stats_parse(file.data(), 112)), "[" + first + "]");
  EXPECT_EQ(compact(switch_stats_parse(file.data(), 168)), "[" + first + "," + down + "]");
  EXPECT_EQ(compact(switch_stats_parse(file.data(), 0)), "[]");
  // 55 bytes is one short of a record, so nothing is read.
  EXPECT_EQ(compact(switch_stats_parse(file.data(), 55)), "[]");
  json_t *all = switch_stats_parse(file.data(), file.size());
  // Eight records less the absent port 1 give seven entries, and the trailing byte adds none.
  ASSERT_EQ(json_array_size(all), 7u);
  // Array entry 2 is port 3, not port 2, because port 1 was dropped; its duplex byte 2 gives
  // "half".
  EXPECT_STREQ(json_string_value(json_object_get(json_array_get(all, 2), "duplex")), "half");
  EXPECT_EQ(json_integer_value(json_object_get(json_array_get(all, 6), "port")), 7);
  json_decref(all);
}

// Counters are unsigned 64-bit numbers: those of 2^63 and more are written
// as they are, and an ordinary reader (python3's json module) reads every
// one back exactly, as a whole number.
TEST(StatsSwitch, CountersOf2To63AndMoreAreWrittenUnsigned) {
  // The first record's counters run from 2^64 - 6 up to 2^64 - 1, the largest unsigned 64-bit
  // value.
  std::vector<uint8_t> file = switch_record(1, 1, 1, 1, 1000, UINT64_MAX - 5);
  // The second record's counters run from 2^63 - 3 to 2^63 + 2, crossing the largest signed 64-bit
  // value.
  std::vector<uint8_t> second = switch_record(1, 1, 1, 1, 1000, (1ull << 63) - 3);
  file.insert(file.end(), second.begin(), second.end());
  iflist_iface eth0 = {};
  std::strcpy(eth0.name, "eth0");
  // Going by the expected output below, the counter fields are, in order, rx_packets, tx_packets,
  // rx_bytes, tx_bytes, rx_errors, tx_errors, rx_drop, tx_drop; hence rx_drop prints 3 and tx_drop
  // prints 2^64 - 2.
  eth0.counters = {UINT64_MAX, 1ull << 63, (1ull << 63) - 1, 0, 1, 2, 3, UINT64_MAX - 1};
  iflist list = {&eth0, &eth0, 1};
  // Both sections go into one document on disk, so a reader other than jansson checks the numbers.
  json_t *doc = stats_object();
  stats_set(doc, "switch", switch_stats_parse(file.data(), file.size()));
  stats_set(doc, "interfaces", interfaces_collect(&list));
  temp_dir dir;
  std::string path = dir.file("counters.json");
  ASSERT_TRUE(stats_write_json(path.c_str(), doc));
  json_decref(doc);
  // The script prints the twelve switch counters, six per record in `keys` order, on one line,
  // then eth0's eight counters on a second line.
  const char *script =
      "import json, sys\n"
      "d = json.load(open(sys.argv[1]))\n"
      "keys = ['rx_bytes', 'tx_bytes', 'rx_packets', 'tx_packets', 'rx_error', 'tx_error']\n"
      "print(' '.join(str(r[k]) for r in d['switch'] for k in keys))\n"
      "i = d['interfaces']['interfaces']['eth0']\n"
      "print(' '.join(str(i[k]) for k in ['rx_packets', 'tx_packets', 'rx_bytes', 'tx_bytes', 'rx_drop',\n"
      "                                    'tx_drop', 'rx_errors', 'tx_errors']))\n";
  // python3 must exist at /usr/bin/python3; if it fails, its stderr is shown.
  child_result read = run_program("/usr/bin/python3", {"python3", "-c", script, path});
  ASSERT_TRUE(read.exited(0)) << read.err;
  EXPECT_EQ(read.out,
            "18446744073709551610 18446744073709551611 18446744073709551612 18446744073709551613 "
            "18446744073709551614 18446744073709551615 "
            "9223372036854775805 9223372036854775806 9223372036854775807 9223372036854775808 "
            "9223372036854775809 9223372036854775810\n"
            "18446744073709551615 9223372036854775808 9223372036854775807 0 3 18446744073709551614 1 2\n");
}

// Keys and values split at the first run of spaces, tabs or '='. A '#' starts a comment only as a
// line's first non-blank character, so ssid keeps its tail. An "interface" or "bss" line opens a
// block and ends the one before, so wlan0 is read up to "bss=wlan0-1". The 300-character ssid line
// is skipped, so the earlier "first" stays.
TEST(StatsWirelessConfig, OnlyTheBlockOfTheInterfaceCounts) {
  std::string overlong = "ssid=" + std::string(300, 'x') + "\n";
  std::string text =
      "# generated\n"
      "interface=wlan0\n"
      "channel=2\n"
      "hw_mode\tad\n"
      "  wpa_key_mgmt = WPA-PSK\n"
      "ssid=first # not a comment here\n" +
      overlong +
      "bss=wlan0-1\n"
      "channel 9\n"
      "wpa=2\n"
      "interface=wlan1\n"
      "wpa=1\n";
  wireless_settings first = wireless_config_parse(text, "wlan0");
  EXPECT_EQ(first, (wireless_settings{{"channel", "2"}, {"hw_mode", "ad"}, {"wpa_key_mgmt", "WPA-PSK"},
                                      {"ssid", "first # not a comment here"}}));
  // The wlan0-1 block ends at "interface=wlan1", and its "channel 9" uses a space as separator.
  EXPECT_EQ(wireless_config_parse(text, "wlan0-1"), (wireless_settings{{"channel", "9"}, {"wpa", "2"}}));
  // A name that opens no block gives an empty map.
  EXPECT_EQ(wireless_config_parse(text, "wlan2"), wireless_settings{});
  // A last line without a newline is still read, because only a full buffer with no newline counts
  // as overlong.
  EXPECT_EQ(wireless_config_parse("interface=wlan0\nchannel=3", "wlan0"), (wireless_settings{{"channel", "3"}}));
  // 255 characters are a line; a longer one is skipped whole, its tail too.
  std::string longest = "ssid=" + std::string(WIRELESS_CONFIG_LINE_MAX - 5, 'y');
  // too_long has LINE_MAX + 10 characters, so it fills the buffer without a newline and is
  // dropped, channel included.
  std::string too_long = "channel=9" + std::string(WIRELESS_CONFIG_LINE_MAX, ' ') + "x";
  // Its first chunk is "#" plus LINE_MAX spaces. The rest, "wpa=2", would parse as a setting if
  // the overlong flag did not skip on to the newline. The hw_mode line after it shows that
  // skipping stops at that line's end.
  std::string tail_like_a_line = "#" + std::string(WIRELESS_CONFIG_LINE_MAX, ' ') + "wpa=2";
  EXPECT_EQ(wireless_config_parse("interface=wlan0\n" + longest + "\n" + too_long + "\n" + tail_like_a_line +
                                      "\nhw_mode=ad\n",
                                  "wlan0"),
            (wireless_settings{{"ssid", longest.substr(5)}, {"hw_mode", "ad"}}));
}

// A map with key_mgmt or wpa_state is read as wpa_supplicant status, and any other map as
// hostapd's file. With wpa=3, bit 1 adds the wpa_pairwise ciphers and bit 2 the rsn_pairwise ones.
// They are printed in the fixed order TKIP/AES/GCMP. A quoted 5-character WEP key is 40 bits and
// 26 hex digits are 104; "012345" gives 24, which has no name.
TEST(StatsWirelessConfig, SecurityTexts) {
  struct {
    wireless_settings settings;
    const char *text;
  } cases[] = {
      {{}, "Open"},
      {{{"wep_key0", "\"abcde\""}}, "WEP-40"},
      {{{"wep_key2", "0102030405060708090a0b0c0d"}}, "WEP-104"},
      {{{"wep_key1", "012345"}}, "WEP"},
      {{{"wpa", "1"}, {"wpa_key_mgmt", "WPA-PSK"}, {"wpa_pairwise", "TKIP"}}, "WPA-PSK (TKIP)"},
      {{{"wpa", "2"}, {"wpa_key_mgmt", "WPA-EAP"}, {"rsn_pairwise", "CCMP"}}, "WPA2-EAP (AES)"},
      {{{"wpa", "3"}, {"wpa_key_mgmt", "WPA-PSK WPA-EAP"}, {"wpa_pairwise", "GCMP TKIP CCMP"}},
       "WPA/WPA2-PSK (TKIP/AES/GCMP)"},
      {{{"wpa_key_mgmt", "WPA-PSK"}}, "Open"},  // no WPA version
      // What hostapd's file leaves out, hostapd's defaults fill in: key
      // management WPA-PSK, pairwise TKIP, RSN pairwise as WPA pairwise.
      {{{"wpa", "2"}, {"wpa_passphrase", "12345678"}}, "WPA2-PSK (TKIP)"},
      {{{"wpa", "2"}, {"wpa_pairwise", "CCMP"}}, "WPA2-PSK (AES)"},
      {{{"wpa", "2"}, {"wpa_pairwise", "TKIP"}, {"rsn_pairwise", "CCMP"}}, "WPA2-PSK (AES)"},
      {{{"wpa", "1"}, {"rsn_pairwise", "CCMP"}}, "WPA-PSK (TKIP)"},
      {{{"wpa", "3"}, {"wpa_pairwise", "TKIP"}, {"rsn_pairwise", "CCMP"}}, "WPA/WPA2-PSK (TKIP/AES)"},
      {{{"wpa_key_mgmt", "SAE"}, {"rsn_pairwise", "CCMP"}}, "Open"},  // wpa=0: key management unused
      {{{"wpa", "0"}, {"wpa_key_mgmt", "WPA-PSK"}, {"wep_key0", "\"abcde\""}}, "WEP-40"},
      {{{"wpa", "2"}, {"wpa_key_mgmt", "SAE"}, {"rsn_pairwise", "CCMP"}}, "WPA3-SAE (AES)"},
      {{{"wpa", "2"}, {"wpa_key_mgmt", "FT-SAE SAE"}, {"rsn_pairwise", "GCMP"}}, "WPA3-SAE (GCMP)"},
      {{{"wpa", "2"}, {"wpa_key_mgmt", "WPA-PSK SAE"}, {"rsn_pairwise", "CCMP"}}, "WPA2-PSK/WPA3-SAE (AES)"},
      {{{"wpa", "2"}, {"wpa_key_mgmt", "WPA-PSK-SHA256"}, {"rsn_pairwise", "CCMP"}}, "WPA2-PSK-SHA256 (AES)"},
      {{{"wpa", "2"}, {"wpa_key_mgmt", "WPA-PSK WPA-PSK-SHA256"}, {"rsn_pairwise", "CCMP"}}, "WPA2-PSK (AES)"},
      {{{"wpa", "2"}, {"wpa_key_mgmt", "WPA-EAP-SHA256"}, {"rsn_pairwise", "CCMP"}}, "WPA2-EAP-SHA256 (AES)"},
      {{{"wpa", "2"}, {"wpa_key_mgmt", "FT-PSK"}, {"rsn_pairwise", "CCMP"}}, "WPA2-PSK (AES)"},
      {{{"wpa", "2"}, {"wpa_key_mgmt", "OWE"}}, "Open"},  // auth mode not known here
      {{{"wpa_state", "COMPLETED"}, {"key_mgmt", "WPA2-PSK"}, {"pairwise_cipher", "CCMP"}}, "WPA2-PSK (AES)"},
      {{{"key_mgmt", "WPA/IEEE 802.1X/EAP"}, {"pairwise_cipher", "TKIP"}}, "WPA-EAP (TKIP)"},
      {{{"key_mgmt", "WPA2/IEEE 802.1X/EAP"}, {"pairwise_cipher", "CCMP"}}, "WPA2-EAP (AES)"},
      {{{"key_mgmt", "SAE"}, {"pairwise_cipher", "CCMP"}}, "WPA3-SAE (AES)"},
      {{{"key_mgmt", "FT-SAE"}, {"pairwise_cipher", "CCMP"}}, "WPA3-SAE (AES)"},
      {{{"key_mgmt", "WPA2-PSK-SHA256"}, {"pairwise_cipher", "CCMP"}}, "WPA2-PSK-SHA256 (AES)"},
      {{{"key_mgmt", "WPA2-EAP-SHA256"}, {"pairwise_cipher", "CCMP"}}, "WPA2-EAP-SHA256 (AES)"},
      {{{"key_mgmt", "FT-PSK"}, {"pairwise_cipher", "CCMP"}}, "WPA2-PSK (AES)"},
      {{{"key_mgmt", "NONE"}, {"group_cipher", "WEP-104"}}, "WEP-104"},
      {{{"wpa_state", "COMPLETED"}, {"key_mgmt", "NONE"}}, "Open"},
  };
  // "WPA-PSK WPA-PSK-SHA256" reads as plain PSK because PSK is tested before PSK-SHA256, and OWE
  // maps to no known method, whose text falls back to "Open".
  for (const auto &c : cases) EXPECT_EQ(wireless_security_text(c.settings), c.text) << c.text;
  // Status lines split at the first '=', so "a=b" stays whole, and a line with an empty key or no
  // '=' is dropped.
  EXPECT_EQ(wireless_status_parse("wpa_state=COMPLETED\nssid=a=b\n=x\nbroken\n"),
            (wireless_settings{{"wpa_state", "COMPLETED"}, {"ssid", "a=b"}}));
}

TEST(StatsWirelessGeneric, ProtocolWidthAndChannelTexts) {
  nl80211_wiphy wiphy;
  wiphy.band_2ghz = wiphy.band_5ghz = wiphy.ht = wiphy.vht = true;
  EXPECT_EQ(wireless_protocol(wiphy), "11abgnac");
  EXPECT_EQ(wireless_protocol(nl80211_wiphy{0, "", false, false, true, false, false, {}}), "11ad");
  nl80211_iface iface;
  // A default-constructed interface gives no width text.
  EXPECT_EQ(wireless_width_text(iface), "");
  iface.width = 2;  // 40 MHz
  EXPECT_EQ(wireless_width_text(iface), "40");
  iface.channel_type = 3;
  EXPECT_EQ(wireless_width_text(iface), "40+");
  iface.width = 3, iface.channel_type = 2;
  EXPECT_EQ(wireless_width_text(iface), "80");
  // 60 GHz channels step 2160 MHz from 58320, so 60480 is channel 2 and 58320 + 5 * 2160 = 69120
  // is channel 6. 5955 is channel 1 of the 6 GHz band, and 100 lies in no band and gives 0.
  for (auto [frequency, channel] : {std::pair{2412u, 1}, {2484u, 14}, {5180u, 36}, {5955u, 1}, {58320u, 1},
                                    {60480u, 2}, {69120u, 6}, {100u, 0}})
    EXPECT_EQ(nl80211_channel_of(frequency), channel) << frequency;
}

// A reply is hex text, two digits per byte. byte is the first byte, and u16 is the first two bytes
// little-endian ("3801" gives 0x0138). sector is the second byte. mac is the first six bytes in
// upper case with colons, and further bytes are ignored. A trailing newline and lower-case digits
// are accepted.
TEST(StatsTvx, MibAnswersDecodeOnlyFromEvenHexText) {
  struct {
    const char *reply;
    std::optional<unsigned> byte, u16, sector;
    std::optional<std::string> mac;
  } cases[] = {
      {"38", 0x38, {}, {}, {}},
      {"3801\n", 0x38, 0x0138, 0x01, {}},
      {"0a1b2c3d4e5f", 0x0a, 0x1b0a, 0x1b, "0A:1B:2C:3D:4E:5F"},
      {"0A1B2C3D4E5F6677", 0x0a, 0x1b0a, 0x1b, "0A:1B:2C:3D:4E:5F"},
      {"380", {}, {}, {}, {}},         // odd
      {"FAIL\n", {}, {}, {}, {}},      // hex-looking start, no hex text
      {"UNKNOWN COMMAND\n", {}, {}, {}, {}},
      {"zz", {}, {}, {}, {}},
      {"", {}, {}, {}, {}},
      {"0a1b2c3d4e", 0x0a, 0x1b0a, 0x1b, {}},  // too short for a MAC
      {"OK\n", {}, {}, {}, {}},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(tvx_mib_byte(c.reply), c.byte) << c.reply;
    EXPECT_EQ(tvx_mib_u16(c.reply), c.u16) << c.reply;
    EXPECT_EQ(tvx_mib_sector(c.reply), c.sector) << c.reply;
    EXPECT_EQ(tvx_mib_mac(c.reply), c.mac) << c.reply;
  }
}

TEST(StatsTvx, TemperaturesWrapAndChannelsFollowTheWidth) {
  // Raw values up to 250 are whole degrees times 1000. Above 250 the degrees are raw - 65535, so
  // 65530 gives -5000, 251 gives -65284000 and 65535 gives 0.
  for (auto [raw, millidegrees] : {std::pair{40u, 40000L}, {65530u, -5000L}, {250u, 250000L}, {251u, -65284000L},
                                   {65535u, 0L}, {0u, 0L}})
    EXPECT_EQ(tvx_temperature(raw), millidegrees) << raw;
  // At width 1080, channels step 1080 MHz from 58320: 60480 is channel 3, and channel 8 is 58320 +
  // 7 * 1080 = 65880. At 2160 they step 2160: 60480 is channel 2, and channel 193 is 58320 + 192 *
  // 2160 = 473040. A configured channel above 191 wins over the configured frequency, as both 193
  // rows expect.
  struct {
    int width;
    uint32_t configured_frequency;
    int configured_channel;
    int channel;
    uint32_t frequency;
  } cases[] = {
      {1080, 60480, 2, 3, 60480},     // frequency given: channel from it
      {1080, 58320, 191, 1, 58320},
      {1080, 58319, 2, 2, 59400},     // below the band: channel kept
      {1080, 60480, 193, 1, 58320},   // above 191 at 1080: less 192
      {1080, 0, 200, 8, 65880},
      {2160, 60480, 2, 2, 60480},
      {2160, 60480, 193, 193, 473040},  // above 191 at 2160: kept
  };
  for (const auto &c : cases) {
    // The starting values -1 and 0 expose an output that tvx_channel leaves unwritten.
    int channel = -1;
    uint32_t frequency = 0;
    tvx_channel(c.width, c.configured_frequency, c.configured_channel, &channel, &frequency);
    EXPECT_EQ(channel, c.channel) << c.width << " " << c.configured_frequency << " " << c.configured_channel;
    EXPECT_EQ(frequency, c.frequency) << c.width << " " << c.configured_frequency << " " << c.configured_channel;
  }
  int mcs = 0;
  // Each limit is the top of an MCS band. The limit itself maps to the current MCS and limit + 1
  // to the next, so 300 gives 0 and 301 gives 1; anything above 4600 gives 12.
  for (long long limit : {300, 700, 900, 1100, 1200, 1500, 1900, 2300, 2500, 3000, 3500, 4600}) {
    EXPECT_EQ(tvx_rx_mcs(limit), mcs) << limit;
    EXPECT_EQ(tvx_rx_mcs(limit + 1), ++mcs) << limit;
  }
  EXPECT_EQ(tvx_rx_mcs(0), 0);
  EXPECT_EQ(tvx_rx_mcs(100000), 12);
}

}  // namespace
