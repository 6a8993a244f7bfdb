// What the LLDP sender and the LLDP server agree on: the TLV types of an
// LLDP frame and the IEEE 802.1 organisation that owns the VLAN Name TLV.
#pragma once

#include <cstdint>

enum lldp_tlv_type : unsigned {
  LLDP_END = 0,
  LLDP_CHASSIS_ID = 1,
  LLDP_PORT_ID = 2,
  LLDP_TTL = 3,
  LLDP_PORT_DESCRIPTION = 4,
  LLDP_SYSTEM_NAME = 5,
  LLDP_SYSTEM_DESCRIPTION = 6,
  LLDP_SYSTEM_CAPABILITIES = 7,
  LLDP_MANAGEMENT_ADDRESS = 8,
  LLDP_ORGANIZATIONAL = 127,
};

inline constexpr uint8_t IEEE_8021_OUI[3] = {0x00, 0x80, 0xC2};
