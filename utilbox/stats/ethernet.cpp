/*
 * Builds the Ethernet group. ethernet_collect walks the interface list and adds one object from
 * ethernet_port for each name that starts with "eth". ethernet_port adds link details from ioctl
 * queries and the switch array from ethernet-ca-ne.
 */
#include "ethernet.h"

#include <cstring>

#include "ethernet-ca-ne.h"
#include "ioctlreq.h"
#include "json-text.h"
#include "logging.h"
#include "stats-json.h"

LOG_CONTEXT(STATS_ETHERNET);

namespace {

constexpr char ETHERNET_PREFIX[] = "eth";

void ethernet_link(json_t *entry, const char *name) {
  bool up = false;
  // An unreadable link state is only logged, and "link" is then reported as false.
  if (ioctlreq_link_state(name, &up) != 0) log_debug("%s: link state unknown\n", name);
  stats_set(entry, "link", json_boolean(up));
  ioctlreq_link_info info;
  if (ioctlreq_link_settings(name, &info) != 0) return;
  if (up) {
    // The all-ones speed value is written as -1.
    stats_set(entry, "speed", json_integer(info.speed == 0xFFFFFFFFu ? -1 : (json_int_t)info.speed));
    const char *duplex = ioctlreq_duplex_name(info.duplex);
    if (duplex != nullptr) stats_set(entry, "duplex", json_string(duplex));
  }
  stats_set(entry, "autoneg", json_boolean(info.autoneg != 0));
}

json_t *ethernet_port(const iflist_iface *iface) {
  json_t *entry = stats_object();
  char mac[3 * IFLIST_HWADDR_MAX];
  stats_mac_text(iface->hwaddr, iface->hwaddr_len, mac, sizeof mac);
  stats_set(entry, "mac", json_string(mac));
  stats_set(entry, "name", json_text_new(iface->name));
  if (!iface->up)
    stats_set(entry, "disabled", json_true());
  else
    ethernet_link(entry, iface->name);
  // Left out when the interface has no switch statistics file.
  if (json_t *ports = switch_stats_read(iface->name)) stats_set(entry, "switch", ports);
  return entry;
}

}  // namespace

json_t *ethernet_collect(const iflist *list) {
  json_t *doc = stats_object();
  json_t *ports = stats_object();
  stats_set(doc, "ports", ports);
  // Only the three prefix characters are compared, so "eth0" and "eth0.100" both match.
  for (const iflist_iface *iface = list->head; iface; iface = iface->next)
    if (std::strncmp(iface->name, ETHERNET_PREFIX, sizeof ETHERNET_PREFIX - 1) == 0)
      stats_set(ports, iface->name, ethernet_port(iface));
  return doc;
}
