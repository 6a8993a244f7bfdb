// Interface list over NETLINK_ROUTE dumps.
#include "iflist.h"

#include <fcntl.h>
#include <linux/if_link.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "logging.h"
#include "netlink.h"
#include "small-file.h"

LOG_CONTEXT(LIB_UTILS);

namespace {

// Appends the node at the tail of any list that has head and tail members, overwriting the node's
// next and prev links; an empty list gets the node as both head and tail.
template <typename List, typename Node>
void list_append(List *list, Node *node) {
  node->next = nullptr;
  node->prev = list->tail;
  if (list->tail)
    list->tail->next = node;
  else
    list->head = node;
  list->tail = node;
}

template <typename Node>
void list_free(Node *node) {
  // Frees each node of a chain with std::free, so the nodes must come from malloc or calloc.
  while (node) {
    Node *next = node->next;
    std::free(node);
    node = next;
  }
}

// Copies an attribute's payload into `out` when it holds exactly `size` bytes.
bool attr_copy(const netlink_attr &attr, void *out, size_t size) {
  byte_reader value = attr.value;
  const uint8_t *bytes = nullptr;
  // The attribute's reader is copied, so the attribute is left untouched; a missing attribute, or
  // one of any other size, leaves out unchanged and returns false.
  if (!attr.present || reader_left(&value) != size || !reader_get_bytes(&value, size, &bytes)) return false;
  std::memcpy(out, bytes, size);
  return true;
}

// Copies up to `size` bytes of an attribute's payload into `out` when it
// holds at least `least` bytes; a shorter kernel structure leaves the rest
// as it was.
bool attr_copy_prefix(const netlink_attr &attr, void *out, size_t size, size_t least) {
  byte_reader value = attr.value;
  // take is the smaller of the payload and out's size; for example, a 40-byte payload with size 96
  // and least 32 copies 40 bytes and leaves the remaining 56 bytes as they were.
  size_t take = reader_left(&value) < size ? reader_left(&value) : size;
  const uint8_t *bytes = nullptr;
  if (!attr.present || reader_left(&value) < least || !reader_get_bytes(&value, take, &bytes)) return false;
  std::memcpy(out, bytes, take);
  return true;
}

size_t family_addr_len(int family) {
  // Any family other than AF_INET and AF_INET6 gives 0, and callers drop such messages.
  return family == AF_INET ? 4 : family == AF_INET6 ? 16 : 0;
}

void copy_counters(iflist_counters *out, const netlink_attr &stats64, const netlink_attr &stats32) {
  rtnl_link_stats64 s64 = {};
  rtnl_link_stats s32 = {};
  // least reaches the end of tx_dropped, so every counter copied below lies in the copied prefix;
  // 64-bit statistics are preferred, the 32-bit ones are the fallback, and when neither fits, out
  // stays as it was.
  if (attr_copy_prefix(stats64, &s64, sizeof s64, offsetof(rtnl_link_stats64, tx_dropped) + 8)) {
    *out = {s64.rx_packets, s64.tx_packets, s64.rx_bytes,   s64.tx_bytes,
            s64.rx_errors,  s64.tx_errors,  s64.rx_dropped, s64.tx_dropped};
  } else if (attr_copy_prefix(stats32, &s32, sizeof s32, offsetof(rtnl_link_stats, tx_dropped) + 4)) {
    *out = {s32.rx_packets, s32.tx_packets, s32.rx_bytes,   s32.tx_bytes,
            s32.rx_errors,  s32.tx_errors,  s32.rx_dropped, s32.tx_dropped};
  }
}

// Reads a short sysfs text file, without its trailing white space.
bool read_sys_text(const char *path, char *buf, size_t size) {
  ssize_t length = small_file_text(path, buf, size);
  if (length <= 0) return false;
  while (length > 0 && (buf[length - 1] == '\n' || buf[length - 1] == ' ')) buf[--length] = '\0';
  return length > 0;
}

bool valid_ifname(const char *name) {
  size_t length = std::strlen(name);
  // Rejects names that would step outside /sys/class/net in a path: empty names, names of IFNAMSIZ
  // bytes or more, names with a slash, and "." or "..".
  return length > 0 && length < IFNAMSIZ && std::strchr(name, '/') == nullptr &&
         std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

int read_parent_index(const char *name) {
  char parent[64];
  // The buffer holds the longer ifindex path built from a parent name of up to 63 characters.
  char path[sizeof("/sys/class/net//ifindex") + sizeof(parent)];
  std::snprintf(path, sizeof(path), "/sys/class/net/%s/parent", name);
  // When the parent file cannot be read, 0 is returned, meaning no parent.
  if (!read_sys_text(path, parent, sizeof(parent))) return 0;
  if (!valid_ifname(parent)) {
    log_warn("invalid parent interface name '%s' of %s\n", parent, name);
    return 0;
  }
  char index[32];
  std::snprintf(path, sizeof(path), "/sys/class/net/%s/ifindex", parent);
  if (!read_sys_text(path, index, sizeof(index))) return 0;
  char *end;
  long value = std::strtol(index, &end, 10);
  // Only a whole positive decimal that fits int32 is accepted; anything else gives 0.
  return (*end == '\0' && value > 0 && value <= INT32_MAX) ? (int)value : 0;
}

int add_link(const sockaddr_nl *, nlmsghdr *msg, void *arg) {
  ifinfomsg info = {};
  byte_reader attributes = {};
  // Other message types, and bodies too short for ifinfomsg, are skipped; returning 0 lets the
  // receive loop go on.
  if (msg->nlmsg_type != RTM_NEWLINK || !netlink_message_body(msg, &info, sizeof info, &attributes)) return 0;
  iflist *list = static_cast<iflist *>(arg);
  netlink_attr table[IFLA_MAX + 1];
  netlink_parse_rtattr(table, IFLA_MAX, attributes);
  const netlink_attr &name = table[IFLA_IFNAME];
  // The name payload includes its NUL, so 2 bytes is a one-character name; a payload longer than
  // IFNAMSIZ is dropped, so at most IFNAMSIZ bytes are copied.
  if (!name.present || name.value.len < 2 || name.value.len > IFNAMSIZ) return 0;
  // calloc zeroes the counters, hwaddr_len, parent_index and both lists, so any attribute that is
  // missing leaves a zero.
  iflist_iface *iface = static_cast<iflist_iface *>(std::calloc(1, sizeof(iflist_iface)));
  if (iface == nullptr) fatal("iflist: out of memory\n");
  attr_copy(name, iface->name, name.value.len);
  // The terminator is forced in case the payload ended without a NUL.
  iface->name[IFNAMSIZ - 1] = '\0';
  iface->index = info.ifi_index;
  iface->flags = info.ifi_flags;
  iface->up = (info.ifi_flags & IFF_UP) != 0;
  const netlink_attr &hwaddr = table[IFLA_ADDRESS];
  // A hardware address longer than IFLIST_HWADDR_MAX is dropped, and hwaddr_len stays 0.
  if (hwaddr.value.len <= IFLIST_HWADDR_MAX && attr_copy(hwaddr, iface->hwaddr, hwaddr.value.len))
    iface->hwaddr_len = hwaddr.value.len;
  copy_counters(&iface->counters, table[IFLA_STATS64], table[IFLA_STATS]);
  // The name is checked before it is put into a sysfs path.
  if (valid_ifname(iface->name)) iface->parent_index = read_parent_index(iface->name);
  list_append(list, iface);
  // count grows only for interfaces that were actually appended.
  list->count++;
  return 0;
}

int add_address(const sockaddr_nl *, nlmsghdr *msg, void *arg) {
  ifaddrmsg info = {};
  byte_reader attributes = {};
  if (msg->nlmsg_type != RTM_NEWADDR || !netlink_message_body(msg, &info, sizeof info, &attributes)) return 0;
  size_t length = family_addr_len(info.ifa_family);
  // Addresses attach to interfaces from the link dump, so links must be read first; an address on
  // an unknown interface is dropped.
  iflist_iface *iface = iflist_find_index(static_cast<iflist *>(arg), (int)info.ifa_index);
  if (length == 0 || iface == nullptr) return 0;
  netlink_attr table[IFA_MAX + 1];
  netlink_parse_rtattr(table, IFA_MAX, attributes);
  iflist_addr addr = {};
  addr.family = info.ifa_family;
  addr.prefix_len = info.ifa_prefixlen;
  // IFA_LOCAL is the own address on point-to-point links; IPv6 has only IFA_ADDRESS.
  if (!attr_copy(table[IFA_LOCAL], addr.addr, length) && !attr_copy(table[IFA_ADDRESS], addr.addr, length))
    return 0;
  iflist_addr *node = static_cast<iflist_addr *>(std::malloc(sizeof(iflist_addr)));
  if (node == nullptr) fatal("iflist: out of memory\n");
  *node = addr;
  list_append(&iface->addrs, node);
  return 0;
}

int add_route(const sockaddr_nl *, nlmsghdr *msg, void *arg) {
  rtmsg info = {};
  byte_reader attributes = {};
  if (msg->nlmsg_type != RTM_NEWROUTE || !netlink_message_body(msg, &info, sizeof info, &attributes)) return 0;
  size_t length = family_addr_len(info.rtm_family);
  // Only unicast IPv4 and IPv6 routes are kept.
  if (length == 0 || info.rtm_type != RTN_UNICAST) return 0;
  netlink_attr table[RTA_MAX + 1];
  netlink_parse_rtattr(table, RTA_MAX, attributes);
  // rtm_table holds only 8 bits; RTA_TABLE, when present with 4 bytes, replaces it so that table
  // ids above 255 are seen.
  uint32_t route_table = info.rtm_table;
  attr_copy(table[RTA_TABLE], &route_table, sizeof(route_table));
  int32_t oif = 0;
  // Only main-table routes that have an output interface are kept.
  if (route_table != RT_TABLE_MAIN || !attr_copy(table[RTA_OIF], &oif, sizeof(oif))) return 0;
  iflist_iface *iface = iflist_find_index(static_cast<iflist *>(arg), oif);
  if (iface == nullptr) return 0;
  iflist_route route = {};
  route.family = info.rtm_family;
  route.dst_len = info.rtm_dst_len;
  // A default route has no RTA_DST, so has_dst is false and dst_len is 0.
  route.has_dst = attr_copy(table[RTA_DST], route.dst, length);
  route.has_gateway = attr_copy(table[RTA_GATEWAY], route.gateway, length);
  iflist_route *node = static_cast<iflist_route *>(std::malloc(sizeof(iflist_route)));
  if (node == nullptr) fatal("iflist: out of memory\n");
  *node = route;
  list_append(&iface->routes, node);
  return 0;
}

int dump(netlink_handle *nl, int type, netlink_callback callback, iflist *list) {
  // Sends the dump request, then hands each reply message to callback until the dump ends.
  if (netlink_request_dump(nl, AF_UNSPEC, type) < 0) return -1;
  return netlink_receive(nl, callback, list, false) < 0 ? -1 : 0;
}

}  // namespace

int iflist_read(iflist *list) {
  netlink_handle nl;
  netlink_open(&nl, NETLINK_ROUTE, 0);
  int rc = dump(&nl, RTM_GETLINK, add_link, list);
  // Links come first so that the address and route callbacks can find interfaces by index; a
  // failed dump skips the later ones, the list keeps what was already read, and it is still freed
  // with iflist_free.
  if (rc == 0) rc = dump(&nl, RTM_GETADDR, add_address, list);
  if (rc == 0) rc = dump(&nl, RTM_GETROUTE, add_route, list);
  netlink_close(&nl);
  return rc;
}

void iflist_free(iflist *list) {
  iflist_iface *iface = list->head;
  // Each interface is freed together with its address and route chains; the list is zeroed
  // afterwards.
  while (iface) {
    iflist_iface *next = iface->next;
    list_free(iface->addrs.head);
    list_free(iface->routes.head);
    std::free(iface);
    iface = next;
  }
  *list = {};
}

iflist_iface *iflist_find(const iflist *list, const char *name) {
  // Linear search that returns the first interface with a matching name.
  for (iflist_iface *iface = list->head; iface; iface = iface->next)
    if (std::strcmp(iface->name, name) == 0) return iface;
  return nullptr;
}

iflist_iface *iflist_find_index(const iflist *list, int index) {
  for (iflist_iface *iface = list->head; iface; iface = iface->next)
    if (iface->index == index) return iface;
  return nullptr;
}

// A counter that went down gives 0 rather than a huge unsigned difference: before 100, after 40
// gives 0, while before 40, after 100 gives 60.
uint64_t iflist_counter_delta(uint64_t before, uint64_t after) { return after >= before ? after - before : 0; }
