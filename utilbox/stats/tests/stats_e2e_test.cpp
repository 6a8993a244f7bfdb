// `stats` end to end, in the test's own mount, network and PID namespaces:
// veth pairs with addresses and routes stand for the bridge's interfaces,
// fixtures in a private /run and /sys stand for the load history, the
// thermal zone and the switch statistics, and the simulated radio driver
// (nl80211 through the preload shim) and the simulated hostapd (VENDOR MIB
// queries, answered from the driver's MIB store) stand for the radios.
#include <jansson.h>
#include <net/if.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

#include "TvxCtrlDaemonProcess.h"
#include "TvxDriverSimProcess.h"
#include "child.h"
#include "namespace_prep.h"
#include "namespaces.h"

namespace {

// Environment variable name handed to both rerun_in_namespaces and ns_prepare_inside, so the
// re-run inside the namespaces and the preparation there agree on it.
const char INSIDE_VARIABLE[] = "STATS_E2E_INSIDE";
// Holds the message of the last failed shell command or namespace step; SetUp prints it when
// prepare fails.
std::string problem;

// A global object, so its constructor runs during static initialisation, before the test runner
// starts any test, and the namespace entry happens ahead of every test.
struct namespace_entry {
  namespace_entry() { rerun_in_namespaces(INSIDE_VARIABLE, &problem); }
} entry;

// Directory where `stats` writes its four files. The tests rely on /var/run reaching the same
// files as /run: a tmpfs mounted on /run/stats is checked through both paths.
const char STATS_DIR[] = "/var/run/stats/";
// Per-port binary switch statistics, one file per interface named `<iface>_bin_stats`, created
// under the private debug tmpfs by the NAMESPACE steps.
const char SWITCH_DIR[] = "/sys/kernel/debug/ca-stats/";
// Stations on wlan0 that get MIB figures; the rig adds one station beyond this without them and an
// address-only one at 0x40, so 34 peers in all.
constexpr int PEERS = 32;

std::string utilbox(void) { return build_dir() + "/utilbox/utilbox"; }

// Runs the command through `sh -c` and returns whether it exited with status 0; on failure the
// command and its standard error go into `problem`. Cleanup callers ignore the result.
bool shell(const std::string &command) {
  child_result r = run_program("/bin/sh", {"sh", "-c", command});
  if (!r.exited(0)) problem = command + ": " + r.err;
  return r.exited(0);
}

// Binary mode and truncation let switch files keep their zero bytes and let repeated writes
// replace the whole content.
void write_file(const std::string &path, const std::string &content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// The namespaces' fixed part: file systems and interfaces.
const std::vector<ns_step> NAMESPACE = {
    {ns_step::tmpfs, "/run", "mode=0755"},
    {ns_step::tmpfs, "/tmp", ""},
    {ns_step::sysfs, "/sys", ""},
    {ns_step::tmpfs, "/sys/kernel/debug", ""},
    {ns_step::directory, "/run/lock", ""},
    {ns_step::directory, SWITCH_DIR, ""},
    // The thermal zone: an overlay of the virtual devices with one more beside them.
    {ns_step::shell,
     "mkdir -p /run/fake/thermal/thermal_zone0 && echo 45123 > /run/fake/thermal/thermal_zone0/temp && "
     "mount -t overlay overlay -o lowerdir=/run/fake:/sys/devices/virtual /sys/devices/virtual", ""},
    {ns_step::shell,
     "ip link add eth0 type veth peer name eth0p && ip link add eth1 type veth peer name eth1p && "
     "ip link add lan0 type veth peer name lan0p && "
     "for i in eth0 eth0p eth1p lan0 lan0p; do ip link set $i addrgenmode none; done && "
     "ip link set eth0 up && ip link set eth0p up && ip link set lan0 up && ip link set lan0p up && "
     "ip addr add 192.0.2.10/24 dev eth0 && ip route add default via 192.0.2.1 && "
     "ip addr add 198.51.100.5/24 dev lan0 && ip route add 203.0.113.0/24 via 198.51.100.1 && "
     "ip addr add 2001:db8::5/64 dev lan0 nodad && ip -6 route add default via 2001:db8::1 dev lan0 && "
     "for i in wlan0 wlan0-1 wlan1; do ip link add $i type veth peer name ${i}p; done && "
     "ip link set wlan0 up && ip link set wlan0-1 up", ""},
    {ns_step::shell, "printf '0.01\\n0.02\\n0.03\\n0.04\\n' > /var/run/cpustat", ""},
};

// Applies the NAMESPACE steps. Every SetUp calls it, and a failure is reported with `problem`.
bool prepare(void) { return ns_prepare_inside(INSIDE_VARIABLE, NAMESPACE, &problem); }

// Reads the sysfs address and keeps the first 17 characters, six hex pairs and five colons, which
// drops the trailing newline. It then upper-cases them, so "02:ab:cd:00:11:22\n" becomes
// "02:AB:CD:00:11:22".
std::string mac_of(const std::string &name) {
  std::string text = read_text("/sys/class/net/" + name + "/address").substr(0, 17);
  for (char &c : text) c = (char)std::toupper((unsigned char)c);
  return text;
}

// Parses one output file from STATS_DIR. A missing or unparsable file records a non-fatal failure
// with jansson's error text and yields null. The caller owns the returned reference and must
// json_decref it.
json_t *load(const std::string &name) {
  json_error_t error;
  json_t *doc = json_load_file((STATS_DIR + name).c_str(), 0, &error);
  EXPECT_NE(doc, nullptr) << name << ": " << error.text;
  return doc;
}

// Serialises compactly in insertion order, so comparing two strings also checks key order.
// JSON_ENCODE_ANY lets scalars through, for example an integer gives "0". Null gives "(none)", and
// the malloc'd buffer from json_dumps is freed here.
std::string compact(const json_t *value) {
  if (value == nullptr) return "(none)";
  char *text = json_dumps(value, JSON_COMPACT | JSON_ENCODE_ANY | JSON_PRESERVE_ORDER);
  std::string out = text;
  std::free(text);
  return out;
}

// An object from key/value pairs, in order.
json_t *object(std::initializer_list<std::pair<const char *, json_t *>> members) {
  // json_object_set_new takes over each value's reference, so callers pass fresh values. A
  // repeated key replaces the earlier value in its old place.
  json_t *o = json_object();
  for (const auto &[key, value] : members) json_object_set_new(o, key, value);
  return o;
}

// Builds an array of fresh strings; an empty list gives `[]`, as used for routes6 and ip6_address.
json_t *strings(std::initializer_list<const char *> items) {
  json_t *a = json_array();
  for (const char *item : items) json_array_append_new(a, json_string(item));
  return a;
}

// argv[0] "stats" picks the applet inside utilbox. The hook sets LD_PRELOAD to the nl80211 shim
// for the run, so the tool's radio queries reach the simulated driver.
child_result run_stats(const std::vector<std::string> &options) {
  std::vector<std::string> argv = {"stats"};
  argv.insert(argv.end(), options.begin(), options.end());
  return run_program(utilbox(), argv, [] { setenv("LD_PRELOAD", TVX_NL80211_SHIM_PATH, 1); });
}

// Only the last byte varies, in upper-case hex: i=5 gives "02:00:00:00:00:05" and 0x40 gives
// "02:00:00:00:00:40". Values of 256 and above would not fit the two digits.
std::string peer_mac(int i) {
  char text[18];
  std::snprintf(text, sizeof text, "02:00:00:00:00:%02X", i);
  return text;
}

// The radios: the simulated driver serving the wireless interfaces and a
// simulated hostapd passing the VENDOR queries on to it.
struct radio_rig {
  TvxDriverSimProcess driver;
  // Held by pointer so start_hostapd can replace the daemon with one started with different
  // `--fault` options.
  std::unique_ptr<TvxCtrlDaemonProcess> hostapd;
  // Last failed request with the answer it got, or the start error from either process.
  std::string error;

  // Success means the answer's last line starts with "OK". The rfind begins at size-2 to skip a
  // trailing newline: for "x\nOK\n" it finds index 1 and compares from 2. With no earlier newline,
  // npos+1 wraps to 0 and the comparison starts at the front. The size check keeps size-2 from
  // wrapping.
  bool control(const std::string &request) {
    std::string answer = driver.control(request);
    bool ok = answer.size() >= 2 && answer.compare(answer.rfind('\n', answer.size() - 2) + 1, 2, "OK") == 0;
    if (!ok) error = request + ": " + answer;
    return ok;
  }

  // Points the daemon at the driver's socket and all three interfaces. Each fault becomes a
  // `--fault <fault>` pair, and its log goes to /run/hostapd-sim.log, which later checks read
  // through log().
  bool start_hostapd(const std::vector<std::string> &faults) {
    hostapd = std::make_unique<TvxCtrlDaemonProcess>();
    std::vector<std::string> extra = {"--driver", driver.socketPath(), "--iface", "wlan0", "--iface", "wlan0-1",
                                      "--iface", "wlan1"};
    for (const std::string &fault : faults) extra.insert(extra.end(), {"--fault", fault});
    return hostapd->start("hostapd", "/run/hostapd-sim.log", extra, error);
  }

  // The driver must be serving before any control request. The && chain stops at the first refused
  // request and leaves its message in `error`.
  bool start() {
    if (!driver.start({"wlan0", "wlan0-1", "wlan1"}, {}, error)) return false;
    bool ok = control("wifi iface=wlan0 iftype=3 ssid=bridge-a freq=60480 width=0 txpower=2000 noise=-88 "
                      "bands=60g antennas=0x107") &&
              control("wifi iface=wlan0-1 iftype=2 ssid=bridge-b") &&
              control("wifi iface=wlan1 iftype=3 bands=60g") && control("country US") &&
              control("mib iface=wlan0 60-7-7-2=38") && control("mib iface=wlan0 11-2-1-1=2800") &&
              control("mib iface=wlan0 11-2-1-4=faff") && control("mib iface=wlan0 11-2-1-5=01") &&
              control("mib iface=wlan0 11-1-1-1=09") && control("mib iface=wlan0-1 11-2-1-5=02") &&
              control("mib iface=wlan1 60-7-7-2=00") && control("mib iface=wlan1 11-2-1-1=2c01") &&
              control("mib iface=wlan1 11-2-1-4=0000");
    // 33 stations on wlan0: the radio reports the first 32 but number 5, a
    // station without any figure beyond its address comes last.
    for (int i = 1; ok && i <= PEERS + 1; i++) {
      // The buffer holds the longest station request: all fields with three-digit and five-digit
      // values stay far below 512 bytes.
      char request[512];
      // Every figure is derived from i so expected_wireless can recompute it. For i=3: rx_bytes
      // 3000, signal -43, chains -44,-45, rx_bitrate 7500, tx_bitrate 20037, tx_mcs 3. The
      // expected rates are these bitrates over ten (750 and 2003).
      std::snprintf(request, sizeof request,
                    "station iface=wlan0 mac=%s rx_bytes=%d tx_bytes=%d rx_packets=%d tx_packets=%d connected=%d "
                    "signal=-%d chains=-%d,-%d rx_bitrate=%d tx_bitrate=%d tx_mcs=%d",
                    peer_mac(i).c_str(), 1000 * i, 2000 * i, 10 * i, 20 * i, 60 + i, 40 + i, 41 + i, 42 + i,
                    10 * (250 * i), 10 * (2000 + i) + 7, i % 13);
      ok = control(request);
      // The 33rd station gets no MIB entries. When a request fails, ok is false and the loop's
      // condition ends the loop after this continue.
      if (!ok || i > PEERS) continue;
      // Station 5 gets 00 here and all others 01; expected_wireless treats exactly the stations
      // with 01 as reported.
      std::snprintf(request, sizeof request,
                    "mib iface=wlan0 12-8-%x-1=%s", i, i == 5 ? "00" : "01");
      ok = control(request);
      // Nine of the ten slots are used. expected_wireless reads each one back: -9 as lastLocalRssi
      // (200+i as a signed byte), -7 as lastRemoteRssi, -a as txmcs, -5 as bfSnr, -24 as
      // LastDataRxSnr, -1f as linkDistance, -d and -c as rx_sector and tx_sector.
      char mibs[10][64];
      std::snprintf(mibs[0], 64, "12-8-%x-4=0200000000%02x", i, i);
      std::snprintf(mibs[1], 64, "12-8-%x-9=%02x", i, 200 + i);
      std::snprintf(mibs[2], 64, "12-8-%x-7=%02x", i, 150 + i);
      std::snprintf(mibs[3], 64, "12-8-%x-a=%02x", i, i % 13);
      std::snprintf(mibs[4], 64, "12-8-%x-5=%02x", i, i);
      std::snprintf(mibs[5], 64, "12-8-%x-24=%02x", i, 7 * i + 3);
      // Two bytes, low byte first: i=3 gives 303 = 0x012F, written "2f01", and expected back as
      // linkDistance 303.
      std::snprintf(mibs[6], 64, "12-8-%x-1f=%02x%02x", i, (300 + i) & 0xFF, (300 + i) >> 8);
      std::snprintf(mibs[7], 64, "12-8-%x-d=00%02x", i, i);
      std::snprintf(mibs[8], 64, "12-8-%x-c=00%02x", i, 64 - i);
      for (int m = 0; ok && m < 9; m++) ok = control(std::string("mib iface=wlan0 ") + mibs[m]);
    }
    // A station known only by its address; it is last in the expected peers, with an empty signal
    // array and no counters.
    ok = ok && control("station iface=wlan0 mac=" + peer_mac(0x40));
    // The second `bss=` section describes wlan0-1 with its own wpa settings. The expected security
    // is "WPA2-PSK (AES)" for wlan0 and "WPA/WPA2-PSK (TKIP/AES)" for wlan0-1. Only wlan0 has
    // ignore_broadcast_ssid=1, so only it is expected with hiddenSsid true.
    write_file("/var/run/hostapd-wlan0.conf",
               "interface=wlan0\nchannel=2\nhw_mode=ad\nwpa=2\nwpa_key_mgmt=WPA-PSK\nrsn_pairwise=CCMP\n"
               "ignore_broadcast_ssid=1\nbss=wlan0-1\nwpa=3\nwpa_key_mgmt=WPA-PSK\nwpa_pairwise=TKIP CCMP\n");
    // The wlan1 file has a comment line, a 5000-character wep_key0 line and a channel line without
    // '='. The expected document shows wlan1 with security "Open" and channel 193.
    write_file("/var/run/hostapd-wlan1.conf",
               "interface=wlan1\n# a comment\nwep_key0=" + std::string(5000, 'a') + "\nchannel 193\n");
    // hostapd starts last, after both configuration files exist, and without faults.
    return ok && start_hostapd({});
  }
};

class StatsE2e : public testing::Test {
 protected:
  // A failed prepare aborts the test. Removing earlier outputs and stale `*-stats.lock` files
  // gives each test a clean start.
  void SetUp() override {
    ASSERT_TRUE(prepare()) << problem;
    shell("rm -rf /var/run/stats /var/lock/*-stats.lock");
  }
};

// The expected wireless document of the rig.
json_t *expected_wireless(void) {
  json_t *radios = object({});
  // channelWidth 1080 follows the width MIB value 38 set in start, as in the RadioWidthAndChannel
  // table. txPower 20 is the driver's txpower 2000 over 100.
  json_object_set_new(radios, "wlan0",
                      object({{"mac", json_string(mac_of("wlan0").c_str())},
                              {"name", json_string("wlan0")},
                              {"phy", json_string("phy0")},
                              {"protocol", json_string("11ad")},
                              {"antennas", json_integer(3)},
                              {"txPower", json_integer(20)},
                              {"channel", json_integer(3)},         // (60480 - 58320) / 1080 + 1
                              {"frequency", json_integer(60480)},
                              {"channelWidth", json_integer(1080)},
                              {"noise", json_integer(-88)},
                              {"countryCode", json_string("US")},
                              {"vendor", json_string("tvx")},
                              {"T_radio", json_integer(40000)},
                              {"T_mac", json_integer(-5000)}}));
  // wlan1 is expected disabled because it is never set up in the NAMESPACE steps. Its frequency is
  // 192*2160+58320 = 473040 for channel 193 at width 2160.
  json_object_set_new(radios, "wlan1",
                      object({{"mac", json_string(mac_of("wlan1").c_str())},
                              {"name", json_string("wlan1")},
                              {"disabled", json_true()},
                              {"protocol", json_string("11ad")},
                              {"vendor", json_string("tvx")},
                              {"T_radio", json_integer(-65235000)},  // 300 wraps
                              {"T_mac", json_integer(0)},
                              {"channelWidth", json_integer(2160)},
                              {"frequency", json_integer(192 * 2160 + 58320)},
                              {"channel", json_integer(193)}}));
  json_t *peers = json_array();
  // Stations 1 to 33 in the order they were added, then the address-only one.
  for (int i = 1; i <= PEERS + 1; i++) {
    json_t *signal = json_array();
    json_array_append_new(signal, json_integer(-41 - i));
    json_array_append_new(signal, json_integer(-42 - i));
    // Rates are the driver bitrates over ten, the 7 of tx_bitrate truncated. For i=3 these are rx
    // 750 and tx 2003.
    int rx_rate = 250 * i, tx_rate = 2000 + i;
    // Reported means the station has MIB figures and its -1 entry is 01, which gives 31 stations:
    // 1 to 32 without 5.
    bool reported = i <= PEERS && i != 5;
    // Reported stations get both rates halved by integer division: i=3 gives 375 and 1001. This
    // matches the first peer's rxRate of 125 at width 1080 and 250 at width 2160 in the next test.
    json_t *peer = object({{"mac", json_string(peer_mac(i).c_str())},
                           {"vap", json_string("wlan0")},
                           {"vapIfIndex", json_integer(if_nametoindex("wlan0"))},
                           {"rxBytes", json_integer(1000 * i)},
                           {"rxPackets", json_integer(10 * i)},
                           {"txBytes", json_integer(2000 * i)},
                           {"txPackets", json_integer(20 * i)},
                           {"linkUptime", json_integer(60 + i)},
                           {"combinedSignal", json_integer(-40 - i)},
                           {"signal", signal},
                           {"rxRate", json_integer(reported ? rx_rate / 2 : rx_rate)},
                           {"txRate", json_integer(reported ? tx_rate / 2 : tx_rate)},
                           {"mcs", json_integer(i % 13)},
                           {"width", json_integer(20)},
                           {"shortgi", json_false()}});
    if (reported) {
      // rxmcs counts the limits strictly below the unhalved rx_rate. For i=3 (750) that is 300 and
      // 700, giving 2; for i=32 (8000) all 12 count.
      static const int limits[] = {300, 700, 900, 1100, 1200, 1500, 1900, 2300, 2500, 3000, 3500, 4600};
      int mcs = (int)std::count_if(std::begin(limits), std::end(limits), [rx_rate](int l) { return rx_rate > l; });
      // These keys are added after the common ones, so in the file they follow shorti.
      json_object_set_new(peer, "peerIfName", json_string("wlan0"));
      json_object_set_new(peer, "rxmcs", json_integer(mcs));
      // keep rxRate and txRate in their places, halved above
      json_object_set_new(peer, "lastLocalRssi", json_integer(200 + i - 256));
      json_object_set_new(peer, "rxPower", json_integer(200 + i - 256));
      json_object_set_new(peer, "lastRemoteRssi", json_integer(150 + i - 256));
      json_object_set_new(peer, "txmcs", json_integer(i % 13));
      json_object_set_new(peer, "bfSnr", json_integer(i));
      // Integer division: i=1 gives 10/8 = 1, and i=32 gives 227/8 = 28.
      json_object_set_new(peer, "LastDataRxSnr", json_integer((7 * i + 3) / 8));
      json_object_set_new(peer, "linkDistance", json_integer(300 + i));
      json_object_set_new(peer, "rx_sector", json_integer(i));
      json_object_set_new(peer, "tx_sector", json_integer(64 - i));
    }
    json_array_append_new(peers, peer);
  }
  json_array_append_new(peers, object({{"mac", json_string(peer_mac(0x40).c_str())},
                                       {"vap", json_string("wlan0")},
                                       {"vapIfIndex", json_integer(if_nametoindex("wlan0"))},
                                       {"signal", json_array()}}));
  // Reads the interface's live sysfs counter when the expected document is built, after the run,
  // so the values track the real veth counters.
  auto counters = [](const char *name, const char *key) {
    return json_integer(std::atoll(read_text(std::string("/sys/class/net/") + name + "/statistics/" + key).c_str()));
  };
  json_t *vaps = json_array();
  // peerCount 31 equals the reported stations; maxPeerCount 32 is the same for all three vaps.
  json_array_append_new(vaps, object({{"ifIndex", json_integer(if_nametoindex("wlan0"))},
                                      {"name", json_string("wlan0")},
                                      {"mac", json_string(mac_of("wlan0").c_str())},
                                      {"radio", json_string("wlan0")},
                                      {"operationMode", json_string("master")},
                                      {"ssid", json_string("bridge-a")},
                                      {"hiddenSsid", json_true()},
                                      {"peerCount", json_integer(PEERS - 1)},
                                      {"security", json_string("WPA2-PSK (AES)")},
                                      {"maxPeerCount", json_integer(32)},
                                      {"rxmcs", json_integer(9)},
                                      {"rxPackets", counters("wlan0", "rx_packets")},
                                      {"rxErrors", counters("wlan0", "rx_errors")},
                                      {"txPackets", counters("wlan0", "tx_packets")}}));
  // wlan0-1 shares the wlan0 radio. Its iftype=2 in the driver is expected as "station" mode, and
  // its security comes from the `bss=` section.
  json_array_append_new(vaps, object({{"ifIndex", json_integer(if_nametoindex("wlan0-1"))},
                                      {"name", json_string("wlan0-1")},
                                      {"mac", json_string(mac_of("wlan0-1").c_str())},
                                      {"radio", json_string("wlan0")},
                                      {"operationMode", json_string("station")},
                                      {"ssid", json_string("bridge-b")},
                                      {"hiddenSsid", json_false()},
                                      {"peerCount", json_integer(0)},
                                      {"security", json_string("WPA/WPA2-PSK (TKIP/AES)")},
                                      {"maxPeerCount", json_integer(32)},
                                      {"rxmcs", json_integer(0)},
                                      {"rxPackets", counters("wlan0-1", "rx_packets")},
                                      {"rxErrors", counters("wlan0-1", "rx_errors")},
                                      {"txPackets", counters("wlan0-1", "tx_packets")}}));
  // wlan1 has no SSID and its counters are expected as plain zeros rather than read from sysfs.
  json_array_append_new(vaps, object({{"ifIndex", json_integer(if_nametoindex("wlan1"))},
                                      {"name", json_string("wlan1")},
                                      {"mac", json_string(mac_of("wlan1").c_str())},
                                      {"radio", json_string("wlan1")},
                                      {"operationMode", json_string("no-connection")},
                                      {"ssid", json_string("")},
                                      {"hiddenSsid", json_false()},
                                      {"peerCount", json_integer(0)},
                                      {"security", json_string("Open")},  // its WEP key line is too long to count
                                      {"maxPeerCount", json_integer(32)},
                                      {"rxmcs", json_integer(0)},
                                      {"rxPackets", json_integer(0)},
                                      {"rxErrors", json_integer(0)},
                                      {"txPackets", json_integer(0)}}));
  // Top-level key order: radios, vaps, peers.
  return object({{"radios", radios}, {"vaps", vaps}, {"peers", peers}});
}

TEST_F(StatsE2e, AllFourFilesHoldTheSetUpsFigures) {
  radio_rig rig;
  ASSERT_TRUE(rig.start()) << rig.error;
  // 112 bytes, two 56-byte records; the expected switch list for eth0 still holds one port.
  std::string switch_file(112, '\0');
  // Bytes 4 and 5 hold 0x03E8 low byte first, which is 1000, the expected speed. Byte 8 holds 42,
  // the expected rx_bytes.
  switch_file[0] = 1, switch_file[1] = 1, switch_file[2] = 1, switch_file[4] = 0xE8, switch_file[5] = 0x03;
  switch_file[8] = 42;
  write_file(std::string(SWITCH_DIR) + "eth0_bin_stats", switch_file);
  // 55 bytes is one byte short of a record, so eth1's switch list is expected empty.
  write_file(std::string(SWITCH_DIR) + "eth1_bin_stats", std::string(55, '\1'));

  child_result r = run_stats({"-a"});
  ASSERT_TRUE(r.exited(0)) << r.err;

  json_t *system = load("system.json");
  // The searched text ends in "}", so "usage":3 must be the last member of the cpu object.
  EXPECT_EQ(compact(json_object_get(system, "cpu")).find(R"("usage":3})") != std::string::npos, true)
      << compact(system);
  // The thermal fixture holds 45123, which is millidegrees in the sysfs thermal format, and is
  // expected as 45.123.
  EXPECT_DOUBLE_EQ(json_real_value(json_object_get(system, "temperature")), 45.123);
  json_t *memory = json_object_get(system, "memory");
  json_int_t total = json_integer_value(json_object_get(memory, "total"));
  json_int_t free_units = json_integer_value(json_object_get(memory, "free"));
  EXPECT_GT(total, 0);
  // Used is total less free, and usage is the used share in percent: total 1000 and free 250 give
  // used 750 and usage 75.0.
  EXPECT_EQ(json_integer_value(json_object_get(memory, "used")), total - free_units);
  EXPECT_NEAR(json_real_value(json_object_get(memory, "usage")), (1.0 - (double)free_units / (double)total) * 100.0,
              1e-9);
  std::string keys;
  const char *key;
  json_t *value;
  json_object_foreach(system, key, value) keys += std::string(key) + " ";
  // Exactly these four keys and in this order; any extra key fails the test.
  EXPECT_EQ(keys, "cpu memory uptime temperature ");
  json_decref(system);

  json_t *interfaces = load("interfaces.json");
  json_t *eth0 = json_object_get(json_object_get(interfaces, "interfaces"), "eth0");
  // Counters are read from sysfs after the run, and the key order of expected_eth0 is the order
  // eth0 must have in the file.
  json_t *expected_eth0 = object({{"disabled", json_false()},
                                  {"if_index", json_integer(if_nametoindex("eth0"))},
                                  {"mac_address", json_string(mac_of("eth0").c_str())}});
  for (const char *counter : {"rx_packets", "tx_packets", "rx_bytes", "tx_bytes", "rx_drop", "tx_drop",
                              "rx_errors", "tx_errors"}) {
    // The JSON names rx_drop and tx_drop differ from the sysfs files rx_dropped and tx_dropped.
    std::string file = std::string(counter) == "rx_drop" ? "rx_dropped" : std::string(counter) == "tx_drop" ? "tx_dropped" : counter;
    json_object_set_new(expected_eth0, counter,
                        json_integer(std::atoll(read_text("/sys/class/net/eth0/statistics/" + file).c_str())));
  }
  // The default route only supplies the gateway; routes list the connected subnet. addrgenmode
  // none leaves eth0 without IPv6 addresses, so both IPv6 lists are empty.
  json_object_set_new(expected_eth0, "routes", strings({"192.0.2.0/24"}));
  json_object_set_new(expected_eth0, "routes6", strings({}));
  json_object_set_new(expected_eth0, "gateway", json_string("192.0.2.1"));
  json_object_set_new(expected_eth0, "ip_address", strings({"192.0.2.10/24"}));
  json_object_set_new(expected_eth0, "ip6_address", strings({}));
  EXPECT_EQ(compact(eth0), compact(expected_eth0));
  json_decref(expected_eth0);
  json_t *lan0 = json_object_get(json_object_get(interfaces, "interfaces"), "lan0");
  EXPECT_EQ(compact(json_object_get(lan0, "routes")), R"(["198.51.100.0/24","203.0.113.0/24"])");
  EXPECT_EQ(compact(json_object_get(lan0, "routes6")), R"(["2001:db8::/64"])");
  EXPECT_EQ(compact(json_object_get(lan0, "gateway")), R"("198.51.100.1")");
  EXPECT_EQ(compact(json_object_get(lan0, "gateway6")), R"("2001:db8::1")");
  EXPECT_EQ(compact(json_object_get(lan0, "ip6_address")), R"(["2001:db8::5/64"])");
  // eth1 is created but never brought up.
  EXPECT_EQ(compact(json_object_get(json_object_get(json_object_get(interfaces, "interfaces"), "eth1"), "disabled")),
            "true");
  EXPECT_STREQ(json_string_value(json_object_get(interfaces, "device_ip")), "192.0.2.10");
  EXPECT_STREQ(json_string_value(json_object_get(interfaces, "device_gw")), "192.0.2.1");
  EXPECT_EQ(json_string_value(json_object_get(interfaces, "device_mac")), mac_of("lan0"));  // the last with a gateway
  json_decref(interfaces);

  json_t *ethernet = load("ethernet.json");
  EXPECT_EQ(compact(json_object_get(json_object_get(ethernet, "ports"), "eth0")),
            R"({"mac":")" + mac_of("eth0") +
                R"(","name":"eth0","link":true,"speed":10000,"duplex":"full","autoneg":false,"switch":[)"
                R"({"port":0,"link":true,"speed":1000,"duplex":"full","autoneg":false,"rx_bytes":42,"tx_bytes":0,)"
                R"("rx_packets":0,"tx_packets":0,"rx_error":0,"tx_error":0}]})");
  EXPECT_EQ(compact(json_object_get(json_object_get(ethernet, "ports"), "eth1")),
            R"({"mac":")" + mac_of("eth1") + R"(","name":"eth1","disabled":true,"switch":[]})");
  EXPECT_EQ(json_object_size(json_object_get(ethernet, "ports")), 4u);  // eth0, eth0p, eth1, eth1p
  json_decref(ethernet);

  json_t *wireless = load("wireless.json");
  json_t *expected = expected_wireless();
  // One string comparison of the whole document, so any missing, extra or reordered key fails.
  EXPECT_EQ(compact(wireless), compact(expected));
  json_decref(expected);
  json_decref(wireless);
  // Every query was one 64-byte datagram, cut at its first zero by the daemon.
  std::vector<std::string> log = rig.hostapd->log();
  ASSERT_FALSE(log.empty());
  // The first query the daemon logs is the one for wlan0.
  EXPECT_EQ(log.front(), "wlan0 VENDOR 0x02a5c3 127 180000000000000060070702");
  // No logged query carries an escaped "\x" byte.
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string &l) { return l.find("\\x") != std::string::npos; }), 0);
  // No client socket file is left behind.
  EXPECT_EQ(run_program("/bin/sh", {"sh", "-c", "ls /tmp /var/run | grep -e wpa_ctrl -e wpareq"}).out, "");
}

TEST_F(StatsE2e, RadioWidthAndChannelFromTheRadiosSettings) {
  radio_rig rig;
  ASSERT_TRUE(rig.start()) << rig.error;
  // For each case the width MIB and the configured channel are set, then the radio's width,
  // channel and frequency are checked.
  struct {
    const char *width_mib;
    const char *channel;
    int width, expected_channel, expected_frequency;
  } cases[] = {
      {"38", "2", 1080, 3, 60480},                 // the configured frequency counts
      {"38", "195", 1080, 3, 2 * 1080 + 58320},     // above 191: less 192
      {"00", "2", 2160, 2, 60480},
      {"01", "193", 2160, 193, 192 * 2160 + 58320},
  };
  // Width 2160 gives frequency (channel-1)*2160+58320: channel 2 gives 60480, and channel 193
  // gives 473040. With width 1080, both configured channels end up at channel 3 and 60480.
  for (const auto &c : cases) {
    // Changing the MIB in the driver affects the next run with no restart; hostapd answers from
    // the driver's store.
    ASSERT_TRUE(rig.control(std::string("mib iface=wlan0 60-7-7-2=") + c.width_mib)) << rig.error;
    write_file("/var/run/hostapd-wlan0.conf", std::string("interface=wlan0\nchannel=") + c.channel + "\n");
    child_result r = run_stats({"-w"});
    ASSERT_TRUE(r.exited(0)) << r.err;
    json_t *wireless = load("wireless.json");
    json_t *radio = json_object_get(json_object_get(wireless, "radios"), "wlan0");
    EXPECT_EQ(json_integer_value(json_object_get(radio, "channelWidth")), c.width) << c.channel;
    EXPECT_EQ(json_integer_value(json_object_get(radio, "channel")), c.expected_channel) << c.channel;
    EXPECT_EQ(json_integer_value(json_object_get(radio, "frequency")), c.expected_frequency) << c.channel;
    json_t *peer = json_array_get(json_object_get(wireless, "peers"), 0);
    // The first peer's rx bitrate over ten is 250, halved to 125 only at width 1080.
    EXPECT_EQ(json_integer_value(json_object_get(peer, "rxRate")), c.width == 1080 ? 125 : 250) << c.channel;
    json_decref(wireless);
  }
}

// The wlan0 radio must keep its basic figures however the VENDOR queries go wrong.
TEST_F(StatsE2e, OddLateOrMissingAnswersStillGiveAWholeFile) {
  struct {
    const char *fault;
  } cases[] = {
      {"odd:prefix=VENDOR"}, {"reply:prefix=VENDOR,text=FAIL\n"}, {"reply:prefix=VENDOR,text=zz"},
      {"reply:prefix=VENDOR,text=0"}, {"silent:prefix=VENDOR"},
  };
  radio_rig rig;
  ASSERT_TRUE(rig.start()) << rig.error;
  for (const auto &c : cases) {
    // The running daemon is stopped before start_hostapd replaces it with one carrying a single
    // fault.
    rig.hostapd->stop();
    ASSERT_TRUE(rig.start_hostapd({c.fault})) << rig.error;
    child_result r = run_stats({"-w"});
    ASSERT_TRUE(r.exited(0)) << c.fault << ": " << r.err;
    json_t *wireless = load("wireless.json");
    ASSERT_NE(wireless, nullptr) << c.fault;
    json_t *radio = json_object_get(json_object_get(wireless, "radios"), "wlan0");
    // Without usable answers the expected values are T_radio 0 and width 2160, against 40000 and
    // 1080 in the full rig.
    EXPECT_EQ(compact(json_object_get(radio, "T_radio")), "0") << c.fault;
    EXPECT_EQ(compact(json_object_get(radio, "channelWidth")), "2160") << c.fault;
    // All 34 peers are still written, without their MIB fields, and wlan0's peerCount becomes 0.
    EXPECT_EQ(json_array_size(json_object_get(wireless, "peers")), (size_t)PEERS + 2) << c.fault;
    EXPECT_EQ(json_object_get(json_array_get(json_object_get(wireless, "peers"), 0), "peerIfName"), nullptr);
    EXPECT_EQ(compact(json_object_get(json_array_get(json_object_get(wireless, "vaps"), 0), "peerCount")), "0");
    json_decref(wireless);
  }
}

TEST_F(StatsE2e, SwitchFilesOfAnyLength) {
  // Records are 56 bytes with at most 8 ports. 55 gives 0, 56 gives 1, 449 gives 8 (8 whole
  // records and one byte), and 4096 holds 73 records but still gives 8.
  for (auto [length, ports] : {std::pair{0u, 0u}, {55u, 0u}, {56u, 1u}, {449u, 8u}, {4096u, 8u}}) {
    write_file(std::string(SWITCH_DIR) + "eth0_bin_stats", std::string(length, '\x01'));
    child_result r = run_stats({"-e"});
    ASSERT_TRUE(r.exited(0)) << r.err;
    json_t *ethernet = load("ethernet.json");
    EXPECT_EQ(json_array_size(json_object_get(json_object_get(json_object_get(ethernet, "ports"), "eth0"), "switch")),
              ports) << length;
    json_decref(ethernet);
  }
}

TEST_F(StatsE2e, SystemAloneTouchesNoNetworkAndLocksAreHonoured) {
  radio_rig rig;
  ASSERT_TRUE(rig.start()) << rig.error;
  // Driver request count before the run; an unchanged count afterwards shows `-s` sent the radio
  // nothing.
  long requests = rig.driver.counter("requests");
  child_result r = run_stats({"-s"});
  ASSERT_TRUE(r.exited(0)) << r.err;
  EXPECT_EQ(access("/var/run/stats/system.json", F_OK), 0);
  EXPECT_EQ(access("/var/run/stats/interfaces.json", F_OK), -1);
  EXPECT_EQ(rig.driver.counter("requests"), requests);
  // Not even the interface list is read: no netlink socket at all.
  child_result traced = run_program("/usr/bin/strace", {"strace", "-f", "-e", "trace=socket", "-o", "/run/strace.out",
                                                        utilbox(), "stats", "-s"});
  ASSERT_TRUE(traced.exited(0)) << traced.err;
  std::string sockets = read_text("/run/strace.out");
  EXPECT_EQ(sockets.find("AF_NETLINK"), std::string::npos) << sockets;
  // The trace must show a clean exit, so a missing AF_NETLINK line cannot come from a crash.
  EXPECT_NE(sockets.find("+++ exited with 0 +++"), std::string::npos) << sockets;
  EXPECT_EQ(access("/var/lock/system-stats.lock", F_OK), -1);  // removed at exit

  // pid 1 in the test's PID namespace is the test process itself, so the lock looks held by a live
  // process.
  write_file("/var/lock/ethernet-stats.lock", "1\n");  // held by a live process: this one
  r = run_stats({"-s", "-e"});
  // The held ethernet lock fails the run with status 1, and the system lock taken by the same run
  // is not left behind.
  EXPECT_TRUE(r.exited(1));
  EXPECT_NE(r.err.find("utils: File '/var/lock/ethernet-stats.lock' is locked by pid=1"), std::string::npos) << r.err;
  EXPECT_EQ(access("/var/lock/system-stats.lock", F_OK), -1);
  unlink("/var/lock/ethernet-stats.lock");

  // No option prints the full usage to standard error and exits 1. -h and an unknown -x both exit
  // 0 with the same usage text first.
  r = run_stats({});
  EXPECT_TRUE(r.exited(1));
  EXPECT_EQ(r.err, "Usage: stats [-ewisah]\n"
                   "\t-e\t\t       dump ethernet stats to /var/run/stats/ethernet.json\n"
                   "\t-w\t\t       dump wireless stats to /var/run/stats/wireless.json\n"
                   "\t-i\t\t       dump interfaces stats to /var/run/stats/interfaces.json\n"
                   "\t-s\t\t       dump system stats to /var/run/stats/system.json\n"
                   "\t-a\t\t       dump all stats\n"
                   "\t-h\t\t       display usage and exit\n");
  for (const char *option : {"-h", "-x"}) {
    r = run_stats({option});
    EXPECT_TRUE(r.exited(0)) << option;
    EXPECT_EQ(r.err.rfind("Usage: stats [-ewisah]\n", 0), 0u) << option;
  }
}

// A file that cannot be written (a full /run) fails the run with a message
// on standard error naming it; the old file stays, the other groups are
// still written.
TEST_F(StatsE2e, AFileThatCannotBeWrittenFailsTheRun) {
  // The 8k tmpfs hides /run/stats. "old" is written first, then dd fills the rest, and `; true`
  // ignores dd's expected out-of-space error.
  ASSERT_TRUE(shell("mkdir -p /run/stats && mount -t tmpfs -o size=8k tmpfs /run/stats && "
                    "echo old > /run/stats/system.json && "
                    "{ dd if=/dev/zero of=/run/stats/fill bs=1k count=64 2>/dev/null; true; }"));
  child_result r = run_stats({"-s"});
  // A write failure gives exit status 2, the file's path and the system error text, leaves the old
  // content, and removes the lock.
  EXPECT_TRUE(r.exited(2)) << r.status << r.err;
  EXPECT_NE(r.err.find("cannot write /var/run/stats/system.json: No space left on device"), std::string::npos)
      << r.err;
  EXPECT_EQ(read_text("/run/stats/system.json"), "old\n");
  EXPECT_EQ(access("/var/lock/system-stats.lock", F_OK), -1);
  // Once space is freed, the same run succeeds with empty standard error and a file that parses.
  ASSERT_TRUE(shell("rm /run/stats/fill"));
  r = run_stats({"-s"});
  EXPECT_TRUE(r.exited(0)) << r.err;
  EXPECT_EQ(r.err, "");
  json_decref(load("system.json"));
  // Unmounting brings back the directory underneath for later runs.
  shell("umount /run/stats");
}

TEST_F(StatsE2e, NoGatewayNoDeviceAddress) {
  // A fresh network namespace holding only a loopback device, so there is no address, gateway or
  // MAC to report.
  ASSERT_TRUE(shell("ip netns add bare"));
  child_result r = run_program("/usr/bin/ip", {"ip", "netns", "exec", "bare", utilbox(), "stats", "-i"});
  ASSERT_TRUE(r.exited(0)) << r.err;
  json_t *interfaces = load("interfaces.json");
  // The substring from "device_ip" on shows these three are the last keys and carry all-zero
  // values.
  EXPECT_EQ(compact(interfaces).substr(compact(interfaces).find("\"device_ip\"")),
            R"("device_ip":"0.0.0.0","device_gw":"0.0.0.0","device_mac":"00:00:00:00:00:00"})");
  json_decref(interfaces);
  shell("ip netns del bare");
}

// Outside text that is not UTF-8 (an interface name, an SSID from the
// driver or from hostapd's file, a wiphy name) keeps its UTF-8 characters;
// every other byte reads "?", and every file is written.
TEST_F(StatsE2e, TextsThatAreNotUtf8) {
  // 0xff never occurs in UTF-8, so the name is expected to read "eth", then "é", then "?".
  const std::string name = "eth\xc3\xa9\xff";  // "eth", "é", a byte that is never UTF-8
  ASSERT_TRUE(run_program("/usr/bin/ip", {"ip", "link", "add", name, "type", "veth", "peer", "name", "ethq"})
                  .exited(0));
  radio_rig rig;
  ASSERT_TRUE(rig.start()) << rig.error;
  // The literal is split after \xfc because a hex escape would also take the following 'c'. The
  // wiphy name ends with a lone 0xc3 lead byte, which is expected to read "?".
  ASSERT_TRUE(rig.control("wifi iface=wlan0-1 ssid=br\xc3\xbc\xfc" "ck") && // "brü" in UTF-8, "ü" in Latin-1
              rig.control("wifi iface=wlan0 wiphy_name=ph\xc3\xbf\xc3"))
      << rig.error;
  // The Latin-1 ü in hostapd's file is not UTF-8 and is expected as "?".
  write_file("/var/run/hostapd-wlan1.conf", "interface=wlan1\nssid=B\xfcro\n");

  child_result r = run_stats({"-a"});
  ASSERT_TRUE(r.exited(0)) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string shown = "eth\xc3\xa9?";
  json_t *interfaces = load("interfaces.json");
  EXPECT_TRUE(json_is_object(json_object_get(json_object_get(interfaces, "interfaces"), shown.c_str())))
      << compact(interfaces);
  json_t *ethernet = load("ethernet.json");
  EXPECT_EQ(compact(json_object_get(json_object_get(json_object_get(ethernet, "ports"), shown.c_str()), "name")),
            "\"" + shown + "\"")
      << compact(ethernet);
  json_t *wireless = load("wireless.json");
  std::map<std::string, std::string> ssids;
  size_t index;
  json_t *vap;
  json_array_foreach(json_object_get(wireless, "vaps"), index, vap)
      ssids[json_string_value(json_object_get(vap, "name"))] = compact(json_object_get(vap, "ssid"));
  EXPECT_EQ(ssids["wlan0-1"], "\"br\xc3\xbc?ck\"");
  EXPECT_EQ(ssids["wlan1"], "\"B?ro\"");
  EXPECT_EQ(compact(json_object_get(json_object_get(json_object_get(wireless, "radios"), "wlan0"), "phy")),
            "\"ph\xc3\xbf?\"");
  json_decref(interfaces);
  json_decref(ethernet);
  json_decref(wireless);
  // Deleting one end of a veth pair also removes the other, the name with the invalid byte.
  shell("ip link del ethq");
}

// A reader that opens the files again and again while `stats -a` runs 1000
// times: every file it opens parses whole.
TEST_F(StatsE2e, ReadersNeverSeeAPartialFile) {
  radio_rig rig;
  ASSERT_TRUE(rig.start()) << rig.error;
  // A first run creates all four files, so any null the reader meets is a file caught mid-write or
  // briefly absent.
  ASSERT_TRUE(run_stats({"-a"}).exited(0));
  std::atomic<bool> done{false};
  std::atomic<long> parsed{0}, broken{0};
  std::thread reader([&] {
    const char *names[] = {"system.json", "interfaces.json", "ethernet.json", "wireless.json"};
    // The reader loops over all four files until the runs finish; json_decref accepts null.
    while (!done)
      for (const char *name : names) {
        json_error_t error;
        json_t *doc = json_load_file((STATS_DIR + std::string(name)).c_str(), 0, &error);
        if (doc == nullptr) broken++;
        else parsed++;
        json_decref(doc);
      }
  });
  int failures = 0;
  const int RUNS = 1000;
  for (int i = 0; i < RUNS; i++)
    if (!run_stats({"-a"}).exited(0)) failures++;
  done = true;
  reader.join();
  std::printf("stats -a runs: %d, files parsed by the reader: %ld, broken: %ld\n", RUNS, parsed.load(), broken.load());
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(broken, 0);
  // More parses than runs shows the reader was really reading while the runs went on.
  EXPECT_GT(parsed, RUNS);
}

}  // namespace
