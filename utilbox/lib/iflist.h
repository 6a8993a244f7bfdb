// Snapshot of the network interfaces, taken over a NETLINK_ROUTE socket with
// three dump requests in this order: links, addresses, routes.
//
// Each interface record holds its name, index, flags, hardware address,
// 64-bit counters, its addresses (IPv4 and IPv6, with prefix length) and the
// routes of the main table that leave through it (unicast routes, with
// destination, prefix length and gateway). When "/sys/class/net/<name>/parent"
// names another interface, that interface's "/sys/class/net/<parent>/ifindex"
// is kept as the parent index. Records are heap-allocated and owned by the
// list; addresses and routes are owned by their interface.
#pragma once

#include <net/if.h>

#include <cstddef>
#include <cstdint>

struct iflist_addr {
  iflist_addr *next;
  iflist_addr *prev;
  int family;          // AF_INET or AF_INET6
  uint8_t prefix_len;
  uint8_t addr[16];    // network byte order; 4 bytes used for AF_INET
};

struct iflist_route {
  iflist_route *next;
  iflist_route *prev;
  int family;
  uint8_t dst_len;     // 0 for a default route
  bool has_dst;
  bool has_gateway;
  uint8_t dst[16];
  uint8_t gateway[16];
};

struct iflist_counters {
  uint64_t rx_packets;
  uint64_t tx_packets;
  uint64_t rx_bytes;
  uint64_t tx_bytes;
  uint64_t rx_errors;
  uint64_t tx_errors;
  uint64_t rx_dropped;
  uint64_t tx_dropped;
};

// How far a counter moved between two samples. The kernel's counters are 64
// bits wide and never wrap: one that went back was reset, its interface made
// anew, and what it counted since cannot be told apart from what came
// before the reset; it moved by 0.
uint64_t iflist_counter_delta(uint64_t before, uint64_t after);

inline constexpr size_t IFLIST_HWADDR_MAX = 32;

struct iflist_iface {
  iflist_iface *next;
  iflist_iface *prev;
  char name[IFNAMSIZ];
  int index;
  int parent_index;     // 0 when the interface has no parent
  unsigned flags;       // IFF_* flags of the link
  bool up;              // IFF_UP
  uint8_t hwaddr[IFLIST_HWADDR_MAX];
  size_t hwaddr_len;    // 6 for Ethernet, 0 when the link has none
  iflist_counters counters;
  struct {
    iflist_addr *head, *tail;
  } addrs;
  struct {
    iflist_route *head, *tail;
  } routes;
};

struct iflist {
  iflist_iface *head;
  iflist_iface *tail;
  size_t count;
};

// Fills `list` (which must be empty) with a snapshot. Returns 0, or -1 after
// a logged netlink failure (the list then holds what was read and must still
// be freed).
int iflist_read(iflist *list);
void iflist_free(iflist *list);

iflist_iface *iflist_find(const iflist *list, const char *name);
iflist_iface *iflist_find_index(const iflist *list, int index);
