// Frames of lldp-send, cdp-send and mndp-send built from configurations, the
// CDP checksum, the MNDP sequence file and the senders' command lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "applets.h"
#include "cdp-send.h"
#include "lldp-parse.h"
#include "lldp-send.h"
#include "mndp-send.h"
#include "tlv-reader.h"

namespace {

// The interface every build gets: "eth1" comes back as the LLDP port ID and the CDP port, 7 as the
// ifIndex in LLDP management addresses, and the MAC as the frames' source, the LLDP chassis ID and
// the first MNDP TLV.
const sender_iface IFACE = {"eth1", 7, {0x02, 0x11, 0x22, 0x33, 0x44, 0x55}};

// Bad JSON records a non-fatal failure and returns null, so the test goes on and the builder is
// handed a null configuration.
json_t *config_of(const std::string &text) {
  json_error_t error;
  json_t *root = json_loads(text.c_str(), 0, &error);
  if (root == nullptr) ADD_FAILURE() << "bad test configuration: " << error.text;
  return root;
}

// Frees the configuration only after the build, then copies the first f.len bytes of the frame
// into a vector that outlives f.
template <typename Build>
std::vector<uint8_t> build_with(Build build, const std::string &config_text) {
  json_t *config = config_of(config_text);
  frame f;
  build(&f, config, &IFACE);
  json_decref(config);
  return std::vector<uint8_t>(f.data, f.data + f.len);
}

// Takes every char of the string, NUL included, with no terminator added; "\0roof" of length 5
// gives five bytes.
std::vector<uint8_t> bytes_of(const std::string &text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// The TLVs of a frame from `offset` on, as (type, value) pairs.
std::vector<std::pair<unsigned, std::vector<uint8_t>>> tlvs_of(const std::vector<uint8_t> &data,
                                                               size_t offset, tlv_format format) {
  // Reads until tlv_next stops. An LLDP end TLV (type 0, empty) is read like any other, so it
  // shows up as a final 0 in the type lists. A TLV_CUT fails the test but still returns the TLVs
  // read before it.
  std::vector<std::pair<unsigned, std::vector<uint8_t>>> out;
  byte_reader r = reader_of(data.data() + offset, data.size() - offset);
  tlv t;
  tlv_next_result result;
  while ((result = tlv_next(&r, format, &t)) == TLV_OK)
    out.push_back({t.type, std::vector<uint8_t>(t.value.data, t.value.data + t.value.len)});
  EXPECT_EQ(result, TLV_END_OF_DATA) << "a TLV runs past the end";
  return out;
}

std::vector<unsigned> types_of(const std::vector<std::pair<unsigned, std::vector<uint8_t>>> &tlvs) {
  std::vector<unsigned> types;
  for (const auto &t : tlvs) types.push_back(t.first);
  return types;
}

// The process ID keeps test runs going at the same time from sharing files.
std::string temp_path(const char *name) {
  return std::string(testing::TempDir()) + "discovery_" + std::to_string(getpid()) + "_" + name;
}

std::string write_temp(const char *name, const std::string &content) {
  std::string path = temp_path(name);
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete when the path is returned.
  std::ofstream(path) << content;
  return path;
}

}  // namespace

// The 14-byte Ethernet header comes first, then each LLDP TLV with its 16-bit header, e.g. 0x0207
// for type 1, length 7; "hostname" has no LLDP TLV and leaves no trace.
TEST(LldpSend, NameOnlyIsTheWholeMinimalFrame) {
  std::vector<uint8_t> expected = {
      0x01, 0x80, 0xC2, 0x00, 0x00, 0x03, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0x88, 0xCC,
      0x02, 0x07, 0x04, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55,  // chassis: MAC
      0x04, 0x05, 0x01, 'e', 't', 'h', '1',                   // port: subtype 1, name
      0x06, 0x02, 0x00, 0xB4,                                 // TTL 180
      0x0A, 0x02, 'b', 'r',                                   // system name
      0x00, 0x00};
  EXPECT_EQ(build_with(lldp_send_build, R"({"name": "br", "hostname": "ignored"})"), expected);
}

TEST(LldpSend, EveryElementInOrder) {
  std::vector<uint8_t> data = build_with(lldp_send_build, R"({
      "port_description": "uplink", "name": "bridge-a", "description": "60 GHz bridge",
      "location": "roof", "ip": "192.0.2.7", "ipv6": "2001:db8::7", "vlan": 100})");
  // TLVs start after the 14-byte Ethernet header; the two 8s are the IPv4 and IPv6 management
  // addresses, and 127 is the VLAN name TLV.
  auto tlvs = tlvs_of(data, 14, TLV_LLDP);
  EXPECT_EQ(types_of(tlvs), (std::vector<unsigned>{1, 2, 3, 4, 5, 6, 8, 8, 127, 0}));
  EXPECT_EQ(tlvs[3].second, bytes_of("uplink"));
  EXPECT_EQ(tlvs[5].second, bytes_of("60 GHz bridge"));  // description wins over location
  // The first byte counts the subtype byte and the address (1 + 4 = 5 here, 1 + 16 = 17 for IPv6);
  // after the 2 come the four bytes of IFACE's index 7 and a final zero byte.
  EXPECT_EQ(tlvs[6].second, (std::vector<uint8_t>{5, 1, 192, 0, 2, 7, 2, 0, 0, 0, 7, 0}));
  std::vector<uint8_t> v6 = {17, 2, 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7,
                             2,  0, 0,    0,    7,    0};
  EXPECT_EQ(tlvs[7].second, v6);
  // Three organisation bytes and subtype 3, then VLAN 100 as two big-endian bytes, then the name
  // length 10 and "Management", a name the configuration never gives.
  std::vector<uint8_t> vlan = {0x00, 0x80, 0xC2, 3, 0x00, 100, 10};
  std::vector<uint8_t> name = bytes_of("Management");
  vlan.insert(vlan.end(), name.begin(), name.end());
  EXPECT_EQ(tlvs[8].second, vlan);

  // The server's parser reads back what the sender wrote.
  lldp_neighbour n;
  lldp_neighbour_clear(&n);
  // The parser gets the whole frame, Ethernet header included, and "veth9" becomes the local port;
  // ASSERT stops the test here if parsing fails.
  ASSERT_EQ(lldp_parse(&n, data.data(), data.size(), "veth9"), 0);
  EXPECT_EQ(n.chassis_id, "02:11:22:33:44:55");
  EXPECT_EQ(n.remote_port_id, "eth1");
  EXPECT_EQ(n.local_port_id, "veth9");
  EXPECT_EQ(n.ttl, 180u);
  EXPECT_EQ(n.system_name, "bridge-a");
  EXPECT_EQ(n.ipv4.address, "192.0.2.7");
  EXPECT_EQ(n.ipv6.address, "2001:db8::7");
  for (const lldp_management *m : {&n.ipv4, &n.ipv6}) {
    EXPECT_EQ(m->interface_subtype, "ifIndex");
    EXPECT_EQ(m->interface_number, 7u);
  }
  EXPECT_EQ(n.vlan_id, 100);
  EXPECT_EQ(n.vlan_name, "Management");
}

// A key whose JSON type does not fit is dropped without error: the string vlan, the numeric name
// and the null ip give no TLV, and location alone fills the description TLV.
TEST(LldpSend, LeavesOutValuesOfAnotherType) {
  auto tlvs = tlvs_of(build_with(lldp_send_build,
                                 R"({"location": "roof", "vlan": "100", "name": 5, "ip": null})"),
                      14, TLV_LLDP);
  EXPECT_EQ(types_of(tlvs), (std::vector<unsigned>{1, 2, 3, 6, 0}));
  EXPECT_EQ(tlvs[3].second, bytes_of("roof"));
}

TEST(LldpSend, ValueLimits) {
  std::string v511(511, 'x'), v512(512, 'x');
  // 511 is the largest value the 9-bit LLDP length field can hold (0x1FF).
  auto tlvs = tlvs_of(build_with(lldp_send_build, "{\"name\": \"" + v511 + "\"}"), 14, TLV_LLDP);
  EXPECT_EQ(tlvs[3].second.size(), 511u);
  // EXPECT_EXIT runs the build in a child process, so the builder's exit(1) does not end the test
  // run; the message is a regular expression matched against standard error.
  EXPECT_EXIT(build_with(lldp_send_build, "{\"name\": \"" + v512 + "\"}"), testing::ExitedWithCode(1),
              "invalid value length: 512");
  // Each value alone fits, but three TLVs of 2 + 511 bytes make 1539 bytes, over the 1400-byte
  // limit.
  EXPECT_EXIT(build_with(lldp_send_build, "{\"name\": \"" + v511 + "\", \"description\": \"" + v511 +
                                              "\", \"port_description\": \"" + v511 + "\"}"),
              testing::ExitedWithCode(1), "packet length exceeeds max:1400\\.");
}

TEST(Senders, BadValuesAreFatal) {
  struct bad_case {
    const char *config;
    const char *message;
  } cases[] = {
      {R"({"ip": "192.0.2"})", "Bad ip convertation"},
      {R"({"ipv6": "2001:db8::x"})", "Bad ipv6 convertation"},
      {R"({"vlan": 4096})", "invalid vlan id: 4096"},
      {R"({"vlan": -1})", "invalid vlan id: -1"},
      {R"({"vlan": 10.5})", "invalid vlan id: 10.5"},
  };
  // Each configuration must stop the LLDP builder, and the CDP builder too unless it names ipv6,
  // which only the LLDP case checks.
  for (const bad_case &c : cases) {
    EXPECT_EXIT(build_with(lldp_send_build, c.config), testing::ExitedWithCode(1), c.message) << c.config;
    if (std::string(c.config).find("ipv6") == std::string::npos) {
      EXPECT_EXIT(build_with(cdp_send_build, c.config), testing::ExitedWithCode(1), c.message) << c.config;
    }
  }
}

TEST(CdpSend, LayoutOrderAndChecksum) {
  std::vector<uint8_t> data = build_with(cdp_send_build, R"({
      "hostname": "br-host", "software": "1.2.3", "board": "tvx60", "vlan": 42, "name": "bridge-a",
      "description": "not in CDP", "location": "roof", "ip": "192.0.2.7"})");
  // Two MAC addresses, then a 16-bit length counting everything after the 14-byte Ethernet header,
  // then eight more header bytes and the bytes 2 and 180; the two checksum bytes follow, so TLVs
  // start at 26.
  std::vector<uint8_t> head(data.begin(), data.begin() + 24);
  std::vector<uint8_t> expected_head = {0x01, 0x00, 0x0C, 0xCC, 0xCC, 0xCC, 0x02, 0x11,
                                        0x22, 0x33, 0x44, 0x55, uint8_t((data.size() - 14) >> 8),
                                        uint8_t(data.size() - 14), 0xAA, 0xAA, 0x03, 0x00,
                                        0x00, 0x0C, 0x20, 0x00, 0x02, 180};
  EXPECT_EQ(head, expected_head);
  auto tlvs = tlvs_of(data, 26, TLV_CDP);
  // "description" yields no TLV, and the address TLV (type 2) comes last even though it has the
  // second-lowest type.
  EXPECT_EQ(types_of(tlvs), (std::vector<unsigned>{1, 3, 4, 5, 6, 10, 20, 23, 2}));
  EXPECT_EQ(tlvs[1].second, bytes_of("eth1"));
  EXPECT_EQ(tlvs[2].second, (std::vector<uint8_t>{0, 0, 0, 2}));
  EXPECT_EQ(tlvs[5].second, (std::vector<uint8_t>{0, 42}));
  // Location carries a leading zero byte before its text.
  EXPECT_EQ(tlvs[7].second, bytes_of(std::string("\0roof", 5)));
  // An address count of 1 in four bytes, three more bytes, a 16-bit address length of 4, then the
  // address.
  EXPECT_EQ(tlvs[8].second, (std::vector<uint8_t>{0, 0, 0, 1, 1, 1, 0xCC, 0, 4, 192, 0, 2, 7}));
  // A correct checksum makes the one's complement sum of the CDP part 0xFFFF.
  EXPECT_EQ(cdp_checksum(data.data() + CDP_HEADER_OFFSET, data.size() - CDP_HEADER_OFFSET), 0);
}

TEST(CdpSend, ChecksumAddsAnOddLastByteAsASignedLowByte) {
  const uint8_t odd[] = {0x02, 0xB4, 0x00, 0x00, 0x01};
  EXPECT_EQ(cdp_checksum(odd, sizeof odd), 0xFD4A);  // ~(0x02B4 + 0x0001)
  // From 0x80 on the byte counts as b - 256, whatever the target's char.
  const uint8_t high[] = {0x02, 0xB4, 0x00, 0x00, 0x80};
  EXPECT_EQ(cdp_checksum(high, sizeof high), 0xFDCB);  // ~(0x02B4 - 0x80)
  const uint8_t carry[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x02};
  EXPECT_EQ(cdp_checksum(carry, sizeof carry), 0xFFFD);  // 0x1FFFE folds to 0xFFFF, + 2 folds to 2
  // "a" and "ab" differ by one byte, so one of the two CDP parts has odd length and also runs the
  // builder's checksum through the odd-byte rule.
  for (const char *config : {R"({"name": "a"})", R"({"name": "ab"})"}) {
    std::vector<uint8_t> data = build_with(cdp_send_build, config);
    EXPECT_EQ(cdp_checksum(data.data() + CDP_HEADER_OFFSET, data.size() - CDP_HEADER_OFFSET), 0)
        << config << " (CDP part of " << data.size() - CDP_HEADER_OFFSET << " bytes)";
  }
}

TEST(CdpSend, ValueLimit) {
  // CDP allows one byte more than LLDP: a 512-byte board passes and 513 exits. With only a board
  // set, the frame holds types 3, 4 and 6.
  auto tlvs = tlvs_of(build_with(cdp_send_build, "{\"board\": \"" + std::string(512, 'b') + "\"}"),
                      26, TLV_CDP);
  ASSERT_EQ(types_of(tlvs), (std::vector<unsigned>{3, 4, 6}));
  EXPECT_EQ(tlvs[2].second.size(), 512u);
  EXPECT_EXIT(build_with(cdp_send_build, "{\"board\": \"" + std::string(513, 'b') + "\"}"),
              testing::ExitedWithCode(1), "invalid value length: 513");
}

TEST(MndpSend, Layout) {
  std::vector<uint8_t> data = build_with(
      mndp_send_build, R"({"name": "id", "software": "7.1", "hostname": "h", "board": "tvx60", "ip": "192.0.2.1"})");
  // The four bytes before the TLVs are all zero in a built frame, and the TLVs follow at offset 4.
  EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + 4), (std::vector<uint8_t>{0, 0, 0, 0}));
  auto tlvs = tlvs_of(data, 4, TLV_MNDP);
  EXPECT_EQ(types_of(tlvs), (std::vector<unsigned>{1, 5, 7, 8, 12}));
  EXPECT_EQ(tlvs[0].second, (std::vector<uint8_t>{0x02, 0x11, 0x22, 0x33, 0x44, 0x55}));
  EXPECT_EQ(tlvs[2].second, bytes_of("7.1"));
  EXPECT_EQ(tlvs[4].second, bytes_of("tvx60"));
}

TEST(MndpSend, SequenceFile) {
  // Removing any file left from an earlier run makes the first call see a fresh system.
  std::string path = temp_path("mndp_sequence");
  unlink(path.c_str());
  auto stored = [&] {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  };
  // No file gives 0 and stores 0; each later call returns the stored value plus one and stores it,
  // so the file holds the last number given out, as two bytes little-endian.
  EXPECT_EQ(mndp_sequence_next(path.c_str()), 0);  // a fresh system sends 0
  EXPECT_EQ(stored(), (std::vector<uint8_t>{0, 0}));
  EXPECT_EQ(mndp_sequence_next(path.c_str()), 1);
  EXPECT_EQ(stored(), (std::vector<uint8_t>{1, 0}));  // little-endian
  // A stored 0xFFFE gives 0xFFFF, and the next call goes round to 0.
  std::ofstream(path, std::ios::binary) << std::string("\xFE\xFF", 2);
  EXPECT_EQ(mndp_sequence_next(path.c_str()), 0xFFFF);
  EXPECT_EQ(mndp_sequence_next(path.c_str()), 0);  // wraps
  std::ofstream(path, std::ios::binary) << std::string("\x05", 1);
  EXPECT_EQ(mndp_sequence_next(path.c_str()), 0);  // a cut file starts again
  EXPECT_EQ(stored(), (std::vector<uint8_t>{0, 0}));
  unlink(path.c_str());
  // A file that cannot be created ends the process with code 1.
  EXPECT_EXIT(mndp_sequence_next("/nonexistent-dir/mndp_sequence_x"), testing::ExitedWithCode(1),
              "Failed to create /nonexistent-dir/mndp_sequence_x");
}

TEST(Senders, CommandLine) {
  using entry_fn = int (*)(int, char **);
  struct applet_case {
    const char *name;
    entry_fn entry;
    const char *parse_error;
    const char *object_error;
  } applets[] = {
      {"lldp-send", lldp_send_main, "error: could not parse root", "error: root value is not an object"},
      {"cdp-send", cdp_send_main, "error: failed to parse json", "error: root is not an object"},
      {"mndp-send", mndp_send_main, "error: unable to parse root", "error: root is not an object"},
  };
  std::string broken = write_temp("broken.json", "{\"name\": ");
  std::string array = write_temp("array.json", "[1, 2]");
  std::string good = write_temp("good.json", "{\"name\": \"a\"}");
  // The words are taken by value, so their writable buffers can back argv. argv ends with a null
  // pointer, and the entry's return value becomes the exit code that EXPECT_EXIT checks.
  auto run = [](entry_fn entry, std::vector<std::string> words) {
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::exit(entry(int(words.size()), argv.data()));
  };
  for (const applet_case &a : applets) {
    // The brackets are escaped because the expectation is a regular expression.
    const std::string usage = std::string("Usage: ") + a.name +
                              " \\[-ijh\\]\n\t-i              interface\n\t-j              json config\n"
                              "\t-h              display usage and exit\n";
    EXPECT_EXIT(run(a.entry, {a.name, "-h"}), testing::ExitedWithCode(0), usage);
    // An unknown option prints usage and still exits 0.
    EXPECT_EXIT(run(a.entry, {a.name, "-x"}), testing::ExitedWithCode(0), "Usage: ");
    // With no -j the config error comes first, and with a config but no -i the interface error.
    // "lo" must exist on the test machine for the later cases, while "nosuch0" is refused even
    // after a good name.
    EXPECT_EXIT(run(a.entry, {a.name}), testing::ExitedWithCode(1), "No config file provided\n");
    EXPECT_EXIT(run(a.entry, {a.name, "-j", good}), testing::ExitedWithCode(1), "No interfaces provided\n");
    EXPECT_EXIT(run(a.entry, {a.name, "-j", good, "-i", "lo", "-i", "nosuch0"}), testing::ExitedWithCode(1),
                "invalid interface name: nosuch0\n");
    // Each applet words its parse and non-object errors differently, hence the per-applet strings.
    EXPECT_EXIT(run(a.entry, {a.name, "-j", broken, "-i", "lo"}), testing::ExitedWithCode(1), a.parse_error);
    EXPECT_EXIT(run(a.entry, {a.name, "-j", array, "-i", "lo"}), testing::ExitedWithCode(1), a.object_error);
  }
  for (const std::string &p : {broken, array, good}) unlink(p.c_str());
}
