// `cdp-send`: one CDP version 2 frame per interface, built from the JSON
// configuration and sent once through a raw packet socket.
//
//   offset 0   destination 01:00:0C:CC:CC:CC
//   offset 6   source: the interface's MAC address
//   offset 12  IEEE 802.3 length: frame length - 14
//   offset 14  LLC/SNAP AA AA 03, OUI 00 00 0C, protocol 0x2000
//   offset 22  version 2, TTL 180, checksum (2 bytes)
//   offset 26  TLVs: type (2 bytes), length (2 bytes, header included), value
// TLVs in this order, each only when its key is present: Device ID (1,
// "hostname"), Port ID (3, the interface name, always), Capabilities (4,
// 0x00000002 transparent bridge, always), Software Version (5,
// "software"), Platform (6, "board"), Native VLAN (10, "vlan"), System Name
// (20, "name"), Location (23, a zero byte and "location"), Addresses (2, one
// IPv4 address "ip").
#pragma once

#include <jansson.h>

#include <cstddef>
#include <cstdint>

#include "frame.h"
#include "sender.h"

inline constexpr size_t CDP_HEADER_OFFSET = 22;
inline constexpr size_t CDP_CHECKSUM_OFFSET = 24;

void cdp_send_build(frame *f, const json_t *config, const sender_iface *iface);

// The complement of the 16-bit one's complement sum of the big-endian words
// of `data`, the carries folded twice. An odd last byte b is added as CDP
// peers add it: as the signed value of b (0x00bb below 0x80, b - 256 from
// 0x80 on) to the 32-bit sum.
uint16_t cdp_checksum(const uint8_t *data, size_t length);
