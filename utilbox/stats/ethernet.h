// The Ethernet group of `stats`: one member of "ports" per interface whose
// name begins with "eth", as "/var/run/stats/ethernet.json":
//
//   "mac", "name", then "disabled": true for an interface that is not up, or
//   "link", and with the link up "speed" (Mb/s) and "duplex", then
//   "autoneg" (only "link" when the link settings cannot be read), and
//   "switch" when the switch driver keeps statistics for the interface
//   (ethernet-ca-ne.h).
#pragma once

#include <jansson.h>

#include "iflist.h"

json_t *ethernet_collect(const iflist *list);
