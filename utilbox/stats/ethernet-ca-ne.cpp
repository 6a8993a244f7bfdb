/*
 * Decodes the switch driver's binary statistics file into JSON. switch_stats_read loads at most
 * SWITCH_FILE_MAX bytes, and switch_stats_parse cuts them into fixed-size records with a
 * byte_reader. switch_record_read decodes one record field by field, and switch_port turns each
 * present record into a port object. A missing file yields nullptr, and any other read error
 * yields an empty array.
 */
#include "ethernet-ca-ne.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "byte-reader.h"
#include "ioctlreq.h"
#include "logging.h"
#include "small-file.h"
#include "json-file.h"
#include "stats-json.h"

LOG_CONTEXT(STATS_ETHERNET_CORTINA);

namespace {

constexpr char SWITCH_STATS_FORMAT[] = "/sys/kernel/debug/ca-stats/%s_bin_stats";

constexpr size_t SWITCH_COUNTERS = 6;

struct switch_record {
  uint8_t present, link, duplex, autoneg;
  uint32_t speed;
  uint64_t counters[SWITCH_COUNTERS];
};

// One record of SWITCH_RECORD_SIZE bytes.
bool switch_record_read(byte_reader *r, switch_record *out) {
  // Fields are read in file order. The && chain stops at the first short read, and the loop below
  // stops too through `whole`.
  bool whole = reader_get_u8(r, &out->present) && reader_get_u8(r, &out->link) &&
               reader_get_u8(r, &out->duplex) && reader_get_u8(r, &out->autoneg) &&
               reader_get_le32(r, &out->speed);
  for (size_t i = 0; whole && i < SWITCH_COUNTERS; i++) whole = reader_get_le64(r, &out->counters[i]);
  return whole;
}

json_t *switch_port(const switch_record &record, size_t port) {
  json_t *entry = stats_object();
  bool link = record.link != 0;
  stats_set(entry, "port", json_integer((json_int_t)port));
  stats_set(entry, "link", json_boolean(link));
  if (link) {
    stats_set(entry, "speed", json_integer((json_int_t)record.speed));
    // Any duplex byte other than 1 is passed on as 0.
    stats_set(entry, "duplex", json_string(ioctlreq_duplex_name(record.duplex == 1 ? 1 : 0)));
  }
  stats_set(entry, "autoneg", json_boolean(record.autoneg != 0));
  static const char *const COUNTERS[SWITCH_COUNTERS] = {"rx_bytes",   "tx_bytes", "rx_packets",
                                                        "tx_packets", "rx_error", "tx_error"};
  for (size_t i = 0; i < SWITCH_COUNTERS; i++)
    stats_set(entry, COUNTERS[i], json_file_unsigned(record.counters[i]));
  return entry;
}

}  // namespace

json_t *switch_stats_parse(const uint8_t *data, size_t length) {
  json_t *ports = stats_array();
  // Bytes past SWITCH_FILE_MAX are ignored, so at most SWITCH_PORTS_MAX records are looked at.
  byte_reader r = reader_of(data, length < SWITCH_FILE_MAX ? length : SWITCH_FILE_MAX);
  byte_reader record_bytes = {};
  // The port number counts every whole record, skipped ones included, so the fourth record gives
  // "port": 3 even when earlier records are absent. A trailing partial record ends the loop.
  for (size_t port = 0; reader_get_reader(&r, SWITCH_RECORD_SIZE, &record_bytes); port++) {
    switch_record record = {};
    if (switch_record_read(&record_bytes, &record) && record.present != 0)
      stats_append(ports, switch_port(record, port));
  }
  return ports;
}

json_t *switch_stats_read(const char *ifname) {
  char path[128];
  std::snprintf(path, sizeof path, SWITCH_STATS_FORMAT, ifname);
  uint8_t data[SWITCH_FILE_MAX];
  ssize_t length = small_file_read(path, data, sizeof data);
  // errno is consulted only after a failed read; only a missing file means "no statistics".
  if (length < 0 && errno == ENOENT) return nullptr;
  if (length < 0) log_warn("cannot read %s: %s\n", path, std::strerror(errno));
  // A failed read is parsed as zero bytes, giving an empty array rather than nullptr.
  return switch_stats_parse(data, length < 0 ? 0 : size_t(length));
}
