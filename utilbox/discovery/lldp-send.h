// `lldp-send`: one IEEE 802.1AB LLDP frame per interface, built from the JSON
// configuration and sent once through a raw packet socket.
//
// Frame: destination 01:80:C2:00:00:03, source the interface's MAC address,
// EtherType 0x88CC, then TLVs whose 16-bit header holds the type in the high
// 7 bits and the value length in the low 9:
//   1 Chassis ID   subtype 4 (MAC address) + the interface's MAC address
//   2 Port ID      subtype 1 + the interface name
//   3 TTL          180 seconds
//   4 Port Description   "port_description"
//   5 System Name        "name"
//   6 System Description "description", else "location"
//   8 Management Address "ip": length 5, subtype 1 (IPv4), 4 bytes,
//                        numbering subtype 2 (ifIndex), the index, OID length 0
//   8 Management Address "ipv6": length 17, subtype 2 (IPv6), 16 bytes, ...
//   127 IEEE 802.1 VLAN Name (OUI 00-80-C2 subtype 3): "vlan" id, "Management"
//   0 End
// Each optional TLV is left out when its key is absent or of another type.
#pragma once

#include <jansson.h>

#include "frame.h"
#include "sender.h"

inline constexpr uint16_t DISCOVERY_TTL = 180;

void lldp_send_build(frame *f, const json_t *config, const sender_iface *iface);
