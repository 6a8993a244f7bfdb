// The interfaces group of `stats`: every network interface of the interface
// list with its counters, addresses and routes, as
// "/var/run/stats/interfaces.json":
//
//   "interfaces": {"<name>": {"disabled", "if_index", "mac_address",
//       "rx_packets", "tx_packets", "rx_bytes", "tx_bytes", "rx_drop",
//       "tx_drop", "rx_errors", "tx_errors", "routes", "routes6",
//       ["gateway"], ["gateway6"], "ip_address", "ip6_address"}, ...},
//   "device_ip"   the first IPv4 address, over all interfaces in list order,
//                 that lies in the subnet of its own interface's gateway
//   "device_gw"   the first IPv4 gateway
//   "device_mac"  the MAC address of the last interface with an IPv4 gateway
//
// Routes are "address/length" texts of the routes with a destination; the
// gateways are the first of the interface's routes, per family.
#pragma once

#include <jansson.h>

#include "iflist.h"

json_t *interfaces_collect(const iflist *list);
