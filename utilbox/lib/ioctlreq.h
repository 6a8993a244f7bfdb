// Interface queries over the kernel's ethtool interface (SIOCETHTOOL), by
// interface name.
#pragma once

#include <cstdint>

struct ioctlreq_link_info {
  uint32_t speed;   // Mb/s; 0xFFFFFFFF (SPEED_UNKNOWN) when unknown
  uint8_t duplex;   // 0 half, 1 full, 0xFF unknown
  uint8_t autoneg;  // 0 off, 1 on
  uint8_t port;     // PORT_* of the ethtool interface
};

// Link settings (ETHTOOL_GLINKSETTINGS, or ETHTOOL_GSET on older drivers).
// Returns 0, or -1 (logged at debug) when the interface cannot answer.
int ioctlreq_link_settings(const char *ifname, ioctlreq_link_info *out);
// Link state (ETHTOOL_GLINK). Returns 0 or -1.
int ioctlreq_link_state(const char *ifname, bool *up);
// Permanent hardware address (ETHTOOL_GPERMADDR) of an Ethernet interface.
// Returns 0, or -1 when it cannot be read or is not 6 bytes long.
int ioctlreq_perm_mac(const char *ifname, uint8_t mac[6]);

// "half" / "full" for ethtool duplex values 0 / 1, nullptr for any other.
const char *ioctlreq_duplex_name(unsigned duplex);
// "no" / "yes" for 0 / 1, nullptr for any other.
const char *ioctlreq_yes_no(unsigned value);
