#include "interfaces.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "json-file.h"
#include "stats-json.h"

namespace {

constexpr char NO_ADDRESS[] = "0.0.0.0";
constexpr char NO_MAC[] = "00:00:00:00:00:00";

json_t *interfaces_prefix_text(int family, const uint8_t *address, int length) {
  char text[INET6_ADDRSTRLEN + 8];
  if (inet_ntop(family, address, text, INET6_ADDRSTRLEN) == nullptr) return json_string("");
  size_t used = std::strlen(text);
  std::snprintf(text + used, sizeof text - used, "/%d", length);
  return json_string(text);
}

json_t *interfaces_address_text(int family, const uint8_t *address) {
  char text[INET6_ADDRSTRLEN];
  return json_string(inet_ntop(family, address, text, sizeof text) ? text : "");
}

const iflist_route *interfaces_gateway(const iflist_iface *iface, int family) {
  for (const iflist_route *route = iface->routes.head; route; route = route->next)
    if (route->family == family && route->has_gateway) return route;
  return nullptr;
}

json_t *interfaces_routes(const iflist_iface *iface, int family) {
  json_t *routes = stats_array();
  for (const iflist_route *route = iface->routes.head; route; route = route->next)
    if (route->family == family && route->has_dst)
      stats_append(routes, interfaces_prefix_text(family, route->dst, route->dst_len));
  return routes;
}

json_t *interfaces_addresses(const iflist_iface *iface, int family) {
  json_t *addresses = stats_array();
  for (const iflist_addr *addr = iface->addrs.head; addr; addr = addr->next)
    if (addr->family == family) stats_append(addresses, interfaces_prefix_text(family, addr->addr, addr->prefix_len));
  return addresses;
}

uint32_t interfaces_ipv4(const uint8_t *bytes) {
  return (uint32_t)bytes[0] << 24 | (uint32_t)bytes[1] << 16 | (uint32_t)bytes[2] << 8 | bytes[3];
}

// The first IPv4 address of `iface` in the subnet of `gateway`.
const iflist_addr *interfaces_address_near(const iflist_iface *iface, const uint8_t *gateway) {
  for (const iflist_addr *addr = iface->addrs.head; addr; addr = addr->next) {
    // Prefix lengths above 32 are skipped, because they would make the shift below undefined.
    if (addr->family != AF_INET || addr->prefix_len > 32) continue;
    uint32_t mask = addr->prefix_len == 0 ? 0 : ~0u << (32 - addr->prefix_len);
    if ((interfaces_ipv4(addr->addr) & mask) == (interfaces_ipv4(gateway) & mask)) return addr;
  }
  return nullptr;
}

json_t *interfaces_entry(const iflist_iface *iface) {
  json_t *entry = stats_object();
  char mac[3 * IFLIST_HWADDR_MAX];
  stats_mac_text(iface->hwaddr, iface->hwaddr_len, mac, sizeof mac);
  const iflist_counters &c = iface->counters;
  // "disabled" is the inverse of the interface's up flag.
  stats_set(entry, "disabled", json_boolean(!iface->up));
  stats_set(entry, "if_index", json_integer(iface->index));
  stats_set(entry, "mac_address", json_string(mac));
  stats_set(entry, "rx_packets", json_file_unsigned(c.rx_packets));
  stats_set(entry, "tx_packets", json_file_unsigned(c.tx_packets));
  stats_set(entry, "rx_bytes", json_file_unsigned(c.rx_bytes));
  stats_set(entry, "tx_bytes", json_file_unsigned(c.tx_bytes));
  stats_set(entry, "rx_drop", json_file_unsigned(c.rx_dropped));
  stats_set(entry, "tx_drop", json_file_unsigned(c.tx_dropped));
  stats_set(entry, "rx_errors", json_file_unsigned(c.rx_errors));
  stats_set(entry, "tx_errors", json_file_unsigned(c.tx_errors));
  stats_set(entry, "routes", interfaces_routes(iface, AF_INET));
  stats_set(entry, "routes6", interfaces_routes(iface, AF_INET6));
  if (const iflist_route *gw = interfaces_gateway(iface, AF_INET))
    stats_set(entry, "gateway", interfaces_address_text(AF_INET, gw->gateway));
  if (const iflist_route *gw = interfaces_gateway(iface, AF_INET6))
    stats_set(entry, "gateway6", interfaces_address_text(AF_INET6, gw->gateway));
  stats_set(entry, "ip_address", interfaces_addresses(iface, AF_INET));
  stats_set(entry, "ip6_address", interfaces_addresses(iface, AF_INET6));
  return entry;
}

}  // namespace

json_t *interfaces_collect(const iflist *list) {
  json_t *doc = stats_object();
  json_t *all = stats_object();
  stats_set(doc, "interfaces", all);
  json_t *device_ip = nullptr, *device_gw = nullptr, *device_mac = nullptr;
  for (const iflist_iface *iface = list->head; iface; iface = iface->next) {
    stats_set(all, iface->name, interfaces_entry(iface));
    const iflist_route *gw = interfaces_gateway(iface, AF_INET);
    if (gw == nullptr) continue;
    // The first gateway found is kept, and later interfaces do not replace it.
    if (device_gw == nullptr) device_gw = interfaces_address_text(AF_INET, gw->gateway);
    const iflist_addr *near = interfaces_address_near(iface, gw->gateway);
    // The IP can come from a later interface than the gateway did, when the first gateway's
    // interface has no address in that subnet.
    if (device_ip == nullptr && near != nullptr) device_ip = interfaces_address_text(AF_INET, near->addr);
    char mac[3 * IFLIST_HWADDR_MAX];
    stats_mac_text(iface->hwaddr, iface->hwaddr_len, mac, sizeof mac);
    // Each interface with an IPv4 gateway replaces the MAC, so the last one wins. The previous
    // string is released so that it does not leak.
    if (device_mac != nullptr) json_decref(device_mac);
    device_mac = json_string(mac);
  }
  // Values that were never found fall back to the fixed texts.
  stats_set(doc, "device_ip", device_ip ? device_ip : json_string(NO_ADDRESS));
  stats_set(doc, "device_gw", device_gw ? device_gw : json_string(NO_ADDRESS));
  stats_set(doc, "device_mac", device_mac ? device_mac : json_string(NO_MAC));
  return doc;
}
