#include "ethernet-ca-ne.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ioctlreq.h"
#include "logging.h"
#include "small-file.h"
#include "stats-json.h"

LOG_CONTEXT(STATS_ETHERNET_CORTINA);

namespace {

constexpr char SWITCH_STATS_FORMAT[] = "/sys/kernel/debug/ca-stats/%s_bin_stats";

uint64_t switch_le(const uint8_t *at, size_t width) {
  uint64_t value = 0;
  for (size_t i = width; i-- > 0;) value = value << 8 | at[i];
  return value;
}

json_t *switch_port(const uint8_t *record, size_t port) {
  json_t *entry = stats_object();
  bool link = record[1] != 0;
  stats_set(entry, "port", json_integer((json_int_t)port));
  stats_set(entry, "link", json_boolean(link));
  if (link) {
    stats_set(entry, "speed", json_integer((json_int_t)switch_le(record + 4, 4)));
    stats_set(entry, "duplex", json_string(ioctlreq_duplex_name(record[2] == 1 ? 1 : 0)));
  }
  stats_set(entry, "autoneg", json_boolean(record[3] != 0));
  static const char *const COUNTERS[] = {"rx_bytes", "tx_bytes", "rx_packets", "tx_packets", "rx_error", "tx_error"};
  for (size_t i = 0; i < sizeof COUNTERS / sizeof COUNTERS[0]; i++)
    stats_set(entry, COUNTERS[i], json_integer((json_int_t)switch_le(record + 8 + 8 * i, 8)));
  return entry;
}

}  // namespace

json_t *switch_stats_parse(const uint8_t *data, size_t length) {
  json_t *ports = stats_array();
  if (length > SWITCH_FILE_MAX) length = SWITCH_FILE_MAX;
  for (size_t port = 0; (port + 1) * SWITCH_RECORD_SIZE <= length; port++) {
    const uint8_t *record = data + port * SWITCH_RECORD_SIZE;
    if (record[0] != 0) stats_append(ports, switch_port(record, port));
  }
  return ports;
}

json_t *switch_stats_read(const char *ifname) {
  char path[128];
  std::snprintf(path, sizeof path, SWITCH_STATS_FORMAT, ifname);
  uint8_t data[SWITCH_FILE_MAX];
  ssize_t length = small_file_read(path, data, sizeof data);
  if (length < 0 && errno == ENOENT) return nullptr;
  if (length < 0) log_warn("cannot read %s: %s\n", path, std::strerror(errno));
  return switch_stats_parse(data, length < 0 ? 0 : size_t(length));
}
