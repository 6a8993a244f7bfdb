// The LLDP frame parser of `lldp-server`. A frame is the Ethernet header (14
// bytes) followed by TLVs whose 16-bit header holds the type in the high 7
// bits and the value length in the low 9 bits. The first three TLVs must be
// Chassis ID (1), Port ID (2) and TTL (3); after them come any of Port
// Description (4), System Name (5), System Description (6), System
// Capabilities (7), Management Address (8) and the IEEE 802.1 VLAN Name (127,
// OUI 00-80-C2 subtype 3), up to the End TLV (type 0, length 0).
//
// Identifiers that are MAC addresses (Chassis ID subtype 4, Port ID subtype 3,
// as lldpd sends them) read as "xx:xx:xx:xx:xx:xx"; other identifiers and
// the texts are kept as received.
//
// Every length is checked against the frame and against the field it fills;
// a TLV that runs past the end of the frame, or is too short for the fields
// its type carries, fails the whole frame.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lldp-neighbours.h"

inline constexpr size_t LLDP_ETHERNET_HEADER = 14;

// Fills `n` (already cleared) from the frame. Returns 0, or -1 when the frame
// is malformed (the reason is logged at info level).
int lldp_parse(lldp_neighbour *n, const uint8_t *frame, size_t length, const char *local_port);
