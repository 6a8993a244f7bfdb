// lldp-server: the frame parser on good and malformed frames, the neighbour
// table (limit, refresh, expiry, removal on a bad frame, bucket order) and
// the output file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "lldp-parse.h"
#include "lldp-server.h"
#include "logging.h"

namespace {

using bytes = std::vector<uint8_t>;

// The first byte holds the type in its top 7 bits and bit 8 of the length in its low bit. For
// example, type 8 with 300 value bytes gives 0x11 0x2C.
bytes tlv(unsigned type, const bytes &value) {
  bytes out = {uint8_t(type << 1 | value.size() >> 8), uint8_t(value.size())};
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

bytes text(const std::string &s) { return bytes(s.begin(), s.end()); }

bytes cat(std::initializer_list<bytes> parts) {
  bytes out;
  for (const bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Chassis subtype 4 with six address bytes, listed as "02:aa:bb:cc:dd:ee". The port is subtype 5
// with the text "ge0", listed as is.
const bytes CHASSIS = tlv(1, {4, 0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE});
const bytes PORT = tlv(2, cat({{5}, text("ge0")}));
// The TTL is a big-endian 16-bit count of seconds.
bytes ttl(uint16_t seconds) { return tlv(3, {uint8_t(seconds >> 8), uint8_t(seconds)}); }
// The End TLV: type 0, length 0.
const bytes END = {0, 0};

// 14 bytes: the destination, the source 02:00:00:00:00:<last_mac_byte>, and EtherType 0x88CC. The
// source becomes the table key, as in lldp_table_find("02:00:00:00:00:01").
bytes ethernet(uint8_t last_mac_byte = 0x01) {
  return {0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E, 0x02, 0x00, 0x00, 0x00, 0x00, last_mac_byte, 0x88, 0xCC};
}

bytes frame_of(const bytes &tlvs, uint8_t last_mac_byte = 0x01) {
  return cat({ethernet(last_mac_byte), tlvs});
}

// Value layout: the address length (the subtype byte plus the address, e.g. 5 for IPv4), the
// subtype, the address, the numbering subtype, a big-endian 32-bit interface number, the OID
// length and the OID.
bytes management(uint8_t length, uint8_t subtype, const bytes &address, uint8_t numbering,
                 uint32_t number, const bytes &oid = {}) {
  bytes value = cat({{length, subtype}, address, {numbering}});
  for (int shift = 24; shift >= 0; shift -= 8) value.push_back(uint8_t(number >> shift));
  value.push_back(uint8_t(oid.size()));
  return tlv(8, cat({value, oid}));
}

// Collects what the logging contexts write (all at info) to standard error.
class LogCapture {
 public:
  // Every context is set to info and stderr capture starts; the destructor ends the capture and
  // turns logging off, so later tests stay quiet.
  LogCapture() {
    logging_set_facility(LOG_FACILITY_STDERR);
    for (log_context &c : log_contexts) c.level = LOG_LEVEL_INFO;
    testing::internal::CaptureStderr();
  }
  std::string text() {
    output_ += testing::internal::GetCapturedStderr();
    // Capture restarts after each read, so every call returns everything written so far.
    testing::internal::CaptureStderr();
    return output_;
  }
  ~LogCapture() {
    testing::internal::GetCapturedStderr();
    for (log_context &c : log_contexts) c.level = LOG_LEVEL_OFF;
  }

 private:
  std::string output_;
};

std::string dump(const json_t *value) {
  char *s = json_dumps(value, JSON_COMPACT);
  std::string out(s);
  free(s);
  return out;
}

}  // namespace

// A result of 0 means the frame is taken, even where a field was skipped with a log line (a bad
// port subtype, an unsupported management subtype, an unknown type). A result of -1 means the
// frame is rejected: the first three TLVs are out of order, the chassis or TTL is bad, or a TLV is
// cut short.
TEST(LldpParse, GoodAndMalformedFrames) {
  struct parse_case {
    const char *name;
    bytes frame;
    int result;
    const char *log;  // expected in the log; nullptr: nothing is logged
  } cases[] = {
      {"minimal", frame_of(cat({CHASSIS, PORT, ttl(120), END})), 0, nullptr},
      {"no End TLV", frame_of(cat({CHASSIS, PORT, ttl(120)})), 0, nullptr},
      {"shorter than a header", bytes(10, 0), -1, "are no Ethernet frame"},
      {"no TLV at all", ethernet(), -1, "frame ends before the chassis tlv"},
      {"first not chassis", frame_of(cat({PORT, CHASSIS, ttl(1), END})), -1, "first tlv is not chassis"},
      {"second not port", frame_of(cat({CHASSIS, ttl(1), PORT, END})), -1, "second tlv is not port"},
      {"third not ttl", frame_of(cat({CHASSIS, PORT, END})), -1, "third tlv is not ttl"},
      {"ttl missing", frame_of(cat({CHASSIS, PORT})), -1, "frame ends before the ttl tlv"},
      {"ttl of 3 bytes", frame_of(cat({CHASSIS, PORT, tlv(3, {0, 0, 120}), END})), -1,
       "ttl's tlv length can't be longer than 2"},
      {"ttl of 0 bytes", frame_of(cat({CHASSIS, PORT, tlv(3, {}), END})), -1,
       "ttl's tlv length can't be longer than 2"},
      {"chassis empty", frame_of(cat({tlv(1, {}), PORT, ttl(1), END})), -1,
       "Unsupported or invalid chassis subtype"},
      {"chassis local subtype", frame_of(cat({tlv(1, cat({{7}, text("x")})), PORT, ttl(1), END})), -1,
       "Unsupported or invalid chassis subtype"},
      {"chassis MAC of 5 bytes", frame_of(cat({tlv(1, {4, 1, 2, 3, 4, 5}), PORT, ttl(1), END})), -1,
       "Unsupported or invalid chassis subtype"},
      {"port empty", frame_of(cat({CHASSIS, tlv(2, {}), ttl(1), END})), 0,
       "Unsupported or invalid port subtype"},
      {"port subtype 9", frame_of(cat({CHASSIS, tlv(2, {9, 'a'}), ttl(1), END})), 0,
       "Unsupported or invalid port subtype"},
      {"chassis length past the end", frame_of({0x02, 0x40, 4, 1, 2}), -1,
       "tlv runs past the end of the frame"},
      {"value past the end", frame_of(cat({CHASSIS, PORT, ttl(1), {0x0A, 100}, text("abc")})), -1,
       "tlv runs past the end of the frame"},
      {"header cut in half", frame_of(cat({CHASSIS, PORT, ttl(1), {0x0A}})), -1,
       "tlv runs past the end of the frame"},
      {"capabilities cut", frame_of(cat({CHASSIS, PORT, ttl(1), tlv(7, {0, 4, 0}), END})), -1,
       "tlv 0x7 is too short"},
      {"management address subtype 3",
       frame_of(cat({CHASSIS, PORT, ttl(1), management(5, 3, {1, 2, 3, 4}, 2, 1), END})), 0,
       "Unsupported or invalid managmet address subtype"},
      {"management IPv4 of 3 bytes",
       frame_of(cat({CHASSIS, PORT, ttl(1), management(4, 1, {1, 2, 3}, 2, 1), END})), 0,
       "Unsupported or invalid managmet address subtype"},
      {"management address length past the TLV",
       frame_of(cat({CHASSIS, PORT, ttl(1), tlv(8, {200, 1, 1, 2, 3, 4}), END})), -1,
       "tlv 0x8 is too short"},
      {"management without numbering", frame_of(cat({CHASSIS, PORT, ttl(1), tlv(8, {5, 1, 1, 2, 3, 4}), END})),
       -1, "tlv 0x8 is too short"},
      {"numbering subtype 4",
       frame_of(cat({CHASSIS, PORT, ttl(1), management(5, 1, {1, 2, 3, 4}, 4, 1), END})), -1,
       "Invalid interface number subtype"},
      {"numbering unknown with 0",
       frame_of(cat({CHASSIS, PORT, ttl(1), management(5, 1, {1, 2, 3, 4}, 1, 0), END})), -1,
       "Unknown interface subtype numbered"},
      {"object identifier",
       frame_of(cat({CHASSIS, PORT, ttl(1), management(5, 1, {1, 2, 3, 4}, 2, 3, {0x2B, 6}), END})), 0,
       "Object identifier is not supported"},
      {"organizational cut", frame_of(cat({CHASSIS, PORT, ttl(1), tlv(127, {0x00, 0x80}), END})), -1,
       "tlv 0x7f is too short"},
      {"other OUI", frame_of(cat({CHASSIS, PORT, ttl(1), tlv(127, {0x00, 0x12, 0x0F, 1, 3}), END})), 0,
       "Unknown or unsupported organizationally unique identifier"},
      {"802.1 port VLAN id", frame_of(cat({CHASSIS, PORT, ttl(1), tlv(127, {0x00, 0x80, 0xC2, 1, 0, 5}), END})),
       0, "Unknown or unsupported IEEE 802.1 subtype"},
      {"VLAN name past the TLV",
       frame_of(cat({CHASSIS, PORT, ttl(1), tlv(127, {0x00, 0x80, 0xC2, 3, 0, 5, 9, 'a'}), END})), -1,
       "tlv 0x7f is too short"},
      {"unknown type", frame_of(cat({CHASSIS, PORT, ttl(1), tlv(9, {1}), END})), 0, "Unsupported lldp type: 0x9"},
  };
  for (const parse_case &c : cases) {
    // A new capture for each case, so each log text belongs to that case alone.
    LogCapture log;
    lldp_neighbour n;
    lldp_neighbour_clear(&n);
    EXPECT_EQ(lldp_parse(&n, c.frame.data(), c.frame.size(), "veth0"), c.result) << c.name;
    if (c.log == nullptr)
      EXPECT_EQ(log.text(), "") << c.name;
    else
      EXPECT_NE(log.text().find(c.log), std::string::npos) << c.name << ": " << log.text();
  }
}

// Each management address carries the numbering of its own interface.
TEST(LldpParse, FieldsOfAFullFrame) {
  // The IEEE 802.1 OUI, subtype 3, VLAN id 0x002A (42), a name length of 4, then the name.
  bytes vlan = cat({{0x00, 0x80, 0xC2, 3, 0x00, 0x2A, 4}, text("mgmt")});
  bytes v6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  // Chassis subtype 2 keeps its text, port subtype 3 prints its six bytes as a MAC, and the text
  // after End is ignored.
  bytes f = frame_of(cat({tlv(1, cat({{2}, text("chassis-alias")})), tlv(2, {3, 0x02, 0, 0, 0, 0, 9}),
                          ttl(300), tlv(4, text("port d")), tlv(5, text("sys")), tlv(6, text("desc")),
                          tlv(7, {0x00, 0x14, 0x00, 0x10}), management(5, 1, {10, 0, 0, 1}, 3, 12),
                          management(17, 2, v6, 2, 4), tlv(127, vlan), END, text("padding")}));
  lldp_neighbour n;
  lldp_neighbour_clear(&n);
  ASSERT_EQ(lldp_parse(&n, f.data(), f.size(), "veth0"), 0);
  json_t *object = lldp_neighbour_json(&n);
  // Numbering subtypes 3 and 2 show up as "system_port_number" and "ifIndex", each with its own
  // address's number.
  EXPECT_EQ(dump(object),
            R"({"chassis_id":"chassis-alias","remote_port_id":"02:00:00:00:00:09","local_port_id":"veth0",)"
            R"("ttl":300,"port_description":"port d","system_name":"sys","system_description":"desc",)"
            R"("capabilities":{"mac_bridge":false,"router":true},)"
            R"("management":{"address_subtype":"ipv4","address":"10.0.0.1","interface_subtype":"system_port_number","interface_number":12},)"
            R"("management_ipv6":{"address_subtype_ipv6":"ipv6","address_ipv6":"2001:db8::1","interface_subtype":"ifIndex","interface_number":4},)"
            R"("vlan":{"id":42,"name":"mgmt"}})");
  json_decref(object);
}

// Bytes that are no text, NUL among them, read as "?": the written file
// stays loadable for ordinary readers (jansson's loader with its default
// flags, python3's json module), so one odd neighbour hides no other.
TEST(LldpParse, TextsThatAreNotUtf8StayValidJson) {
  lldp_table t;
  // Three sources (last bytes 1, 2 and 3) make three records. NUL and 0xFF become '?', while 0x2A
  // stays '*'.
  bytes odd = frame_of(cat({CHASSIS, tlv(2, {7, 0xFF, 'a', 0x00, 'b'}), ttl(120),
                            tlv(5, cat({text("sw"), {0x00}, text("1")})), END}));
  bytes binary_port = frame_of(cat({CHASSIS, tlv(2, {4, 0x00, 0x00, 0x2A}), ttl(120), END}), 0x02);
  bytes plain = frame_of(cat({CHASSIS, PORT, ttl(120), tlv(5, text("plain")), END}), 0x03);
  for (const bytes *f : {&odd, &binary_port, &plain}) lldp_table_receive(&t, f->data(), f->size(), "veth0", 1000);
  ASSERT_EQ(t.count, 3u);
  char path[] = "/tmp/lldp-server-test.XXXXXX";
  // mkstemp only reserves the name; lldp_server_dump replaces the file through its rename.
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  lldp_server_dump(path, &t);
  lldp_table_free(&t);

  json_error_t error;
  json_t *loaded = json_load_file(path, 0, &error);
  ASSERT_NE(loaded, nullptr) << error.text;
  std::vector<std::pair<std::string, std::string>> read;  // port id, system name
  for (size_t i = 0; i < json_array_size(loaded); i++) {
    json_t *n = json_array_get(loaded, i);
    json_t *port = json_object_get(n, "remote_port_id"), *name = json_object_get(n, "system_name");
    // Lengths come from json_string_length, so an embedded NUL would show in the comparison
    // instead of cutting the text short.
    read.emplace_back(std::string(json_string_value(port), json_string_length(port)),
                      std::string(json_string_value(name), json_string_length(name)));
  }
  json_decref(loaded);
  // Sorted because the table lists records by bucket, not by arrival.
  std::sort(read.begin(), read.end());
  EXPECT_EQ(read, (std::vector<std::pair<std::string, std::string>>{
                      {"??*", ""}, {"?a?b", "sw?1"}, {"ge0", "plain"}}));

  // Needs python3 on PATH; pclose returning 0 means the script loaded the file and printed it.
  std::string command = std::string("python3 -c 'import json, sys; ") +
                        "print(sorted((n[\"remote_port_id\"], n[\"system_name\"]) for n in json.load(open(sys.argv[1]))))' " +
                        path;
  FILE *python = popen(command.c_str(), "r");
  ASSERT_NE(python, nullptr);
  char line[256] = {};
  std::string out;
  while (std::fgets(line, sizeof line, python) != nullptr) out += line;
  EXPECT_EQ(pclose(python), 0);
  EXPECT_EQ(out, "[('??*', ''), ('?a?b', 'sw?1'), ('ge0', 'plain')]\n");
  unlink(path);
}

TEST(LldpTable, RefreshExpiryAndRemoval) {
  LogCapture log;
  lldp_table t;
  bytes good = frame_of(cat({CHASSIS, PORT, ttl(120), tlv(5, text("first")), END}));
  // Times in milliseconds.
  lldp_table_receive(&t, good.data(), good.size(), "veth0", 1000000);
  ASSERT_EQ(t.count, 1u);
  lldp_neighbour *n = lldp_table_find(&t, "02:00:00:00:00:01");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->system_name, "first");
  // A later frame replaces every field: no system name now.
  bytes second = frame_of(cat({CHASSIS, PORT, ttl(120), END}));
  // The same source, so the record is updated rather than added, 10.9 s later.
  lldp_table_receive(&t, second.data(), second.size(), "veth0", 1010900);
  EXPECT_EQ(t.count, 1u);
  EXPECT_EQ(n->system_name, "");
  EXPECT_EQ(n->last_seen, 1010900);
  // Kept until its 120 seconds are over, to the millisecond (in whole
  // seconds 1130 - 1010 would already be 120).
  lldp_table_expire(&t, 1130899);
  EXPECT_EQ(t.count, 1u);
  // 1010900 + 120 * 1000 = 1130900, so the record goes once now reaches last_seen plus the TTL.
  lldp_table_expire(&t, 1130900);
  EXPECT_EQ(t.count, 0u);
  EXPECT_NE(log.text().find("Device timeout: 02:00:00:00:00:01. Removing from the list"), std::string::npos);

  // TTL 0: gone at the same pass.
  bytes zero = frame_of(cat({CHASSIS, PORT, ttl(0), END}));
  // Still stored after receive; only lldp_table_expire removes it.
  lldp_table_receive(&t, zero.data(), zero.size(), "veth0", 2000000);
  EXPECT_EQ(t.count, 1u);
  lldp_table_expire(&t, 2000000);
  EXPECT_EQ(t.count, 0u);

  // A bad frame of a known sender removes its record.
  lldp_table_receive(&t, good.data(), good.size(), "veth0", 3000000);
  // Port and TTL are swapped, which lldp_parse rejects, and the sender's key already has a record.
  bytes bad = frame_of(cat({CHASSIS, ttl(120), PORT, END}));
  lldp_table_receive(&t, bad.data(), bad.size(), "veth0", 3001000);
  EXPECT_EQ(t.count, 0u);
  std::string text = log.text();
  EXPECT_NE(text.find("Failed to parse 02:00:00:00:00:01 lldp frame"), std::string::npos);
  EXPECT_NE(text.find("Removing 02:00:00:00:00:01 device from the list"), std::string::npos);
  lldp_table_free(&t);
}

TEST(LldpTable, HoldsAtMost200AndStillRefreshesKnownOnes) {
  LogCapture log;
  lldp_table t;
  bytes f = frame_of(cat({CHASSIS, PORT, ttl(120), END}));
  for (unsigned i = 0; i < 10000; ++i) {
    // i goes into source bytes 3 to 5. For example, i = 200 gives key 02:00:00:00:c8:01, the first
    // sender refused once 200 (i from 0 to 199) are held.
    f[8] = uint8_t(i >> 16);
    f[9] = uint8_t(i >> 8);
    f[10] = uint8_t(i);
    lldp_table_receive(&t, f.data(), f.size(), "veth0", 10000);
  }
  EXPECT_EQ(t.count, LLDP_TABLE_MAX);
  EXPECT_NE(log.text().find("Max (200) lldp devices reached"), std::string::npos);
  json_t *array = lldp_table_json(&t);
  EXPECT_EQ(json_array_size(array), LLDP_TABLE_MAX);
  json_decref(array);
  // The first 200 senders are the ones listed; the first can still refresh.
  EXPECT_EQ(lldp_table_find(&t, "02:00:00:00:c8:01"), nullptr);
  // i = 0 again: a sender already held is refreshed even though the table is full.
  f[8] = f[9] = f[10] = 0;
  lldp_table_receive(&t, f.data(), f.size(), "veth0", 50000);
  lldp_neighbour *first = lldp_table_find(&t, "02:00:00:00:00:01");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->last_seen, 50000);
  lldp_table_free(&t);
  // Freeing also resets the count to zero.
  EXPECT_EQ(t.count, 0u);
}

TEST(LldpTable, ListsBucketsInOrderNewestFirstInABucket) {
  lldp_table t;
  // Buckets of the keys ...:01 15, ...:11 15, ...:02 12, ...:0a 31.
  EXPECT_EQ(lldp_table_bucket("02:00:00:00:00:01"), 15u);
  EXPECT_EQ(lldp_table_bucket("02:00:00:00:00:0a"), 31u);
  for (uint8_t last : {0x01, 0x11, 0x02, 0x0a}) {
    // The system name is the single byte last, read back as the first character.
    bytes f = frame_of(cat({CHASSIS, PORT, ttl(120), tlv(5, {last}), END}), last);
    lldp_table_receive(&t, f.data(), f.size(), "veth0", 1);
  }
  json_t *array = lldp_table_json(&t);
  std::vector<int> order;
  for (size_t i = 0; i < json_array_size(array); ++i)
    order.push_back(json_string_value(json_object_get(json_array_get(array, i), "system_name"))[0]);
  // Buckets in order 12, 15, 31, with :11 received after :01 inside bucket 15, give 0x02, 0x11,
  // 0x01, 0x0a.
  EXPECT_EQ(order, (std::vector<int>{0x02, 0x11, 0x01, 0x0a}));
  json_decref(array);
  lldp_table_free(&t);
}

TEST(LldpServer, OutputFile) {
  // A directory of its own, so the rmdir at the end proves no temporary file was left.
  std::string dir = std::string(testing::TempDir()) + "lldp_server_" + std::to_string(getpid());
  mkdir(dir.c_str(), 0755);
  std::string path = dir + "/lldp_server.json";
  lldp_table t;
  lldp_server_dump(path.c_str(), &t);
  std::ifstream in(path);
  std::stringstream empty;
  empty << in.rdbuf();
  // An empty table is written as "[]".
  EXPECT_EQ(empty.str(), "[]");
  struct stat status = {};
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  // Only the permission bits are compared.
  EXPECT_EQ(status.st_mode & 07777, 0644u) << "readable by all, as the other status files";
  bytes f = frame_of(cat({CHASSIS, PORT, ttl(120), END}));
  lldp_table_receive(&t, f.data(), f.size(), "veth0", 1);
  lldp_server_dump(path.c_str(), &t);
  json_error_t error;
  json_t *root = json_load_file(path.c_str(), 0, &error);
  ASSERT_NE(root, nullptr) << error.text;
  // Optional texts are written as empty strings, and the capabilities, management and vlan keys
  // are absent when the frame has none.
  EXPECT_EQ(dump(root),
            R"([{"chassis_id":"02:aa:bb:cc:dd:ee","remote_port_id":"ge0","local_port_id":"veth0","ttl":120,)"
            R"("port_description":"","system_name":"","system_description":""}])");
  json_decref(root);
  lldp_table_free(&t);
  EXPECT_EQ(unlink(path.c_str()), 0);
  EXPECT_EQ(rmdir(dir.c_str()), 0) << "a temporary file was left behind";
  EXPECT_EXIT(lldp_server_dump(nullptr, &t), testing::ExitedWithCode(1), "missing dump args");
  // The temporary file cannot be made in a missing directory, which is fatal with status 1.
  EXPECT_EXIT(lldp_server_dump("/nonexistent-dir/x.json", &t), testing::ExitedWithCode(1), "mkstemp\\(\\) failed");
}
