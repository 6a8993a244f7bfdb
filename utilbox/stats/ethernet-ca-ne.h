// The switch statistics file of the Ethernet switch driver,
// "/sys/kernel/debug/ca-stats/<interface>_bin_stats": read whole (at most
// 448 bytes), up to 8 records of 56 bytes, one per switch port, in port
// order, little-endian:
//
//   offset 0   1 byte   present (0: no port there, the record is skipped)
//   offset 1   1 byte   link (non-zero: up)
//   offset 2   1 byte   duplex (1: full, else half)
//   offset 3   1 byte   auto-negotiation (non-zero: on)
//   offset 4   4 bytes  speed, Mb/s
//   offset 8   8 bytes  received bytes
//   offset 16  8 bytes  transmitted bytes
//   offset 24  8 bytes  received packets
//   offset 32  8 bytes  transmitted packets
//   offset 40  8 bytes  receive errors
//   offset 48  8 bytes  transmit errors
//
// Only whole records count: a file of 55 bytes holds none, one of 449 bytes
// eight.
#pragma once

#include <jansson.h>

#include <cstddef>
#include <cstdint>

inline constexpr size_t SWITCH_RECORD_SIZE = 56;
inline constexpr size_t SWITCH_PORTS_MAX = 8;
inline constexpr size_t SWITCH_FILE_MAX = SWITCH_RECORD_SIZE * SWITCH_PORTS_MAX;

// The "switch" array of the present ports in `data` (the file's first bytes):
// per port "port", "link", ["speed", "duplex" when the link is up],
// "autoneg", "rx_bytes", "tx_bytes", "rx_packets", "tx_packets", "rx_error",
// "tx_error".
json_t *switch_stats_parse(const uint8_t *data, size_t length);

// The "switch" array of an interface, or nullptr when it has no statistics
// file.
json_t *switch_stats_read(const char *ifname);
