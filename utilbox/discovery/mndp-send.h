// `mndp-send`: one MNDP datagram per interface, broadcast once to
// 255.255.255.255 port 5678 from port 5678, bound to the interface.
//
//   2 zero bytes, the sequence number (2 bytes), then TLVs of type (2 bytes),
//   value length (2 bytes, header not counted) and value:
//   1 the interface's MAC address, 5 "name", 7 "software", 8 "hostname",
//   12 "board" (each text only when present).
//
// Sequence file "/var/run/mndp_sequence_<interface>": the last number sent,
// 2 bytes little-endian. Each run adds one (65535 wraps to 0) and writes it
// back; a missing or short file starts the count at 0.
#pragma once

#include <jansson.h>

#include <cstdint>

#include "frame.h"
#include "sender.h"

inline constexpr char MNDP_SEQUENCE_PREFIX[] = "/var/run/mndp_sequence_";
inline constexpr size_t MNDP_SEQUENCE_OFFSET = 2;

// Builds the datagram with sequence number 0.
void mndp_send_build(frame *f, const json_t *config, const sender_iface *iface);

// The next sequence number kept in `path`, written back before it is
// returned. Fatal "Failed to create %s" when the file cannot be made, and
// "Failed to write %s" when the new number cannot be stored.
uint16_t mndp_sequence_next(const char *path);
