/*
 * Turns kernel netlink traffic into queued service events. Routing messages about network links
 * become interface-create, interface-destroy, interface-up, interface-down, link-up or link-down
 * events carrying INTERFACE, and kernel uevents become events named by the first matching
 * definition in the list or else by the uevent's action. Definitions are JSON files loaded from
 * EVDEFS_DIR into a list, which matching walks front to back and netlink_defines_free releases.
 * Both socket handlers drain their nonblocking socket through one shared read loop that hands each
 * datagram to its parser; an error reply on the routing socket, or bytes left over that form no
 * whole message, is passed to fatal.
 */
#include "event-netlink.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ftw.h>
#include <linux/if.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include <jansson.h>

#include "byte-reader.h"
#include "fd-flags.h"
#include "hash.h"
#include "logging.h"
#include "netlink.h"
#include "service-definition.h"
#include "service-event.h"
#include "small-file.h"

LOG_CONTEXT(EVENT_NETLINK);

namespace {

// Definition property and attribute names are cut to this length when parsed; e.g. a 20-character
// key keeps its first 15.
constexpr size_t UEV_NAME_MAX = 15;
constexpr size_t UEV_VALUE_MAX = 63;
// Sysfs reads take at most this many bytes, and a defined value only has to match the start of
// what was read; e.g. "ab" matches an attribute holding "abc".
constexpr size_t ATTRIBUTE_READ_MAX = 16;
constexpr size_t SYSFS_PATH_MAX = 256;
// Highest IFLA attribute number kept by netlink_parse_rtattr; the table has one extra slot so that
// index is valid.
constexpr int IFLA_TABLE_MAX = 44;
// Compared with the big-endian word after the 8-byte prefix to tell libudev messages from kernel
// uevents.
constexpr uint32_t LIBUDEV_MAGIC = 0xfeedcafe;

// Definitions in match order; both load_define_file and netlink_defines_add push to the front, so
// the one added last is tried first.
list_head<uev_define> uev_defines;

std::string cut(const char *text, size_t max) {
  std::string value = text;
  if (value.size() > max) value.resize(max);
  return value;
}

// ---- reading ---------------------------------------------------------------

typedef void (*netlink_datagram_handler)(const char *data, size_t length);

// Reads datagrams until none is left and hands each to `handler`.
void netlink_recv(int fd, netlink_datagram_handler handler) {
  // One buffer serves both sockets; each datagram is fully handled before the next recvmsg
  // overwrites it.
  static char buffer[4 * 4096] __attribute__((aligned(8)));
  for (;;) {
    struct sockaddr_nl from = {};
    struct iovec iov = {buffer, sizeof buffer};
    struct msghdr msg = {};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    // Flags 0 are enough because netlink_service_open made the socket nonblocking, so EAGAIN marks
    // it drained.
    ssize_t got = recvmsg(fd, &msg, 0);
    if (got < 0) {
      // ENOBUFS means the kernel dropped messages when the socket buffer overflowed; reading goes
      // on with the ones that remain.
      if (errno == ENOBUFS || errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      fatal_errno("recvmsg() - error");
    }
    if (got == 0) fatal("recvmsg() - empty");
    if (msg.msg_flags & MSG_TRUNC) {
      // The socket may be edge-triggered: keep reading the messages behind it.
      log_warn("NL truncated message (%x), skipping\n", static_cast<unsigned>(msg.msg_flags));
      continue;
    }
    handler(buffer, static_cast<size_t>(got));
  }
}

// ---- routing messages --------------------------------------------------------

void netlink_service_emit(const char *name, const service_env *env) {
  log_debug("Emit netlink '%s' event\n", name);
  // The copy keeps EVENT entries out of the caller's environment, which process_route may reuse
  // for a second event.
  service_env copy = *env;
  service_env_add(&copy, "EVENT", name);
  // Netlink events carry no data, only their environment.
  event_service_queue_add(name, nullptr, &copy);
}

void netlink_service_process_route(const struct nlmsghdr *message) {
  struct ifinfomsg header = {};
  byte_reader attributes = {};
  // whole tells whether a full ifinfomsg header was present; header is zeroed first so the trace
  // below prints zeros for a short message.
  bool whole = netlink_message_body(message, &header, sizeof header, &attributes);
  log_trace("processing rtnl message, len %zu, type %zu, family %zu\n", size_t(message->nlmsg_len),
            size_t(message->nlmsg_type), size_t(header.ifi_family));
  if (message->nlmsg_type != RTM_NEWLINK && message->nlmsg_type != RTM_DELLINK) return;
  if (!whole) return;
  const struct ifinfomsg *info = &header;
  // Only AF_UNSPEC link messages are handled.
  if (info->ifi_family != AF_UNSPEC) return;
  netlink_attr table[IFLA_TABLE_MAX + 1];
  netlink_parse_rtattr(table, IFLA_TABLE_MAX, attributes);
  // Messages carrying IFLA_WIRELESS are skipped entirely.
  if (table[IFLA_WIRELESS].present) return;
  service_env env;
  std::string ifname;
  if (table[IFLA_IFNAME].present) {
    byte_reader name = table[IFLA_IFNAME].value;
    const char *text = nullptr;
    size_t length = 0;
    // The name is cut at IFNAMSIZ bytes.
    if (reader_get_text(&name, &text, &length)) ifname.assign(text, length < IFNAMSIZ ? length : IFNAMSIZ);
    // INTERFACE is added even when the name could not be read, then with an empty value.
    service_env_add(&env, "INTERFACE", ifname.c_str());
  }
  log_debug("Handle RTNL event, ifname %s, type %u, flags %02X/%02X\n", ifname.c_str(),
            unsigned(message->nlmsg_type), info->ifi_flags, info->ifi_change);
  if (message->nlmsg_type == RTM_DELLINK) {
    netlink_service_emit("interface-destroy", &env);
    return;
  }
  // A change mask of all ones is taken as a newly created link.
  if (info->ifi_change == 0xffffffffu) {
    netlink_service_emit("interface-create", &env);
    return;
  }
  // A link that came up gets only interface-up, without a link state event.
  if ((info->ifi_change & IFF_UP) && (info->ifi_flags & IFF_UP)) {
    netlink_service_emit("interface-up", &env);
    return;
  }
  // Going down, or any other change, falls through to report the operational state, so a link may
  // get interface-down followed by link-down.
  if (info->ifi_change & IFF_UP) netlink_service_emit("interface-down", &env);
  // IF_OPER_UP gives link-up; any other operstate value gives link-down.
  byte_reader operstate = table[IFLA_OPERSTATE].value;
  uint8_t state = 0;
  if (table[IFLA_OPERSTATE].present && reader_get_u8(&operstate, &state))
    netlink_service_emit(state == IF_OPER_UP ? "link-up" : "link-down", &env);
}

void handle_route_datagram(const char *data, size_t length) {
  std::string fault;
  // Any failure to parse the batch is passed to fatal with its reason.
  if (!netlink_route_datagram(data, length, &fault)) fatal("%s", fault.c_str());
}

// ---- uevents -----------------------------------------------------------------

bool is_libudev(const char *data, size_t length) {
  byte_reader r = reader_of(reinterpret_cast<const uint8_t *>(data), length);
  const uint8_t *prefix = nullptr;
  uint32_t magic = 0;
  // Needs more than 40 bytes, an 8-byte prefix whose first 7 bytes spell libudev, and the magic
  // word.
  return length > 40 && reader_get_bytes(&r, 8, &prefix) && std::memcmp(prefix, "libudev", 7) == 0 &&
         reader_get_be32(&r, &magic) && magic == LIBUDEV_MAGIC;
}

const char *env_value(const service_env *env, uint32_t hash, const std::string &name) {
  for (const auto &pair : env->pairs) {
    // The hash is compared first to skip most string compares; the first pair with the name wins.
    if (launchd_hash(pair.first.data(), pair.first.size()) == hash && pair.first == name)
      return pair.second.c_str();
  }
  return nullptr;
}

bool attributes_match(const uev_define *define, const char *devpath, service_env *added) {
  for (const uev_attribute &attribute : define->attributes) {
    char path[SYSFS_PATH_MAX];
    int length = snprintf(path, sizeof path, "/sys/%s/%s", devpath, attribute.name.c_str());
    // A path that does not fit in SYSFS_PATH_MAX fails the match rather than being cut.
    if (length < 0 || size_t(length) >= sizeof path) return false;
    char value[ATTRIBUTE_READ_MAX + 1];
    ssize_t got = small_file_text(path, value, sizeof value);
    // An unreadable or empty attribute fails the match.
    if (got <= 0) return false;
    if (attribute.value.size() > size_t(got) ||
        std::memcmp(attribute.value.data(), value, attribute.value.size()) != 0)
      return false;
    // Matched attributes are collected in added and reach the event's environment only when the
    // whole definition matches.
    service_env_add(added, attribute.name.c_str(), value);
  }
  return true;
}

const uev_define *netlink_defines_find_match(service_env *env) {
  // Without DEVPATH, attribute checks are skipped and the properties alone decide.
  const char *devpath = env_value(env, launchd_hash("DEVPATH", 7), "DEVPATH");
  for (const uev_define *d = uev_defines.first(); d; d = uev_defines.next_of(d)) {
    bool match = true;
    for (const uev_property &property : d->properties) {
      const char *value = env_value(env, property.hash, property.name);
      // Each property must be present with an exactly equal value; a definition with no properties
      // is decided by its attributes alone.
      if (value == nullptr || property.value != value) {
        match = false;
        break;
      }
    }
    service_env added;
    if (match && devpath && !attributes_match(d, devpath, &added)) match = false;
    if (!match) continue;
    log_trace("uevent devpath '%s', matching event definition '%s'\n", devpath ? devpath : "",
              d->event.c_str());
    // The first matching definition wins, and its attribute values are added to the environment.
    for (const auto &pair : added.pairs) service_env_add(env, pair.first.c_str(), pair.second.c_str());
    return d;
  }
  log_trace("uevent devpath '%s', no matching event definition\n", devpath ? devpath : "");
  return nullptr;
}

void handle_uevent_datagram(const char *data, size_t length) {
  log_trace("processing uevent message, len %zu\n", length);
  // Messages relayed by libudev are ignored; only kernel uevents are handled.
  if (is_libudev(data, length)) return;
  std::string name;
  service_env env;
  if (netlink_uevent_resolve(data, length, &name, &env)) netlink_service_emit(name.c_str(), &env);
}

int load_define_file(const char *path, const struct stat *, int type, struct FTW *) {
  // Directories are skipped; every other entry type is read as a definition file.
  if (type == FTW_D || type == FTW_DNR || type == FTW_DP) return 0;
  log_debug("Registering uevent definition, path '%s'\n", path);
  log_trace("allocating uevent definition from '%s'\n", path);
  std::string text;
  if (!definition_file_read(path, FEED_REQUEST_MAX, &text)) {
    log_warn("Invalid uevent definition format, path '%s'\n", path);
    return 0;
  }
  if (uev_define *define = uev_define_parse(text.data(), text.size(), path))
    uev_defines.push_front(define);
  // Returning 0 keeps nftw walking after a bad file.
  return 0;
}

}  // namespace

int netlink_service_open(int protocol) {
  log_trace("init netlink socket, protocol %i\n", protocol);
  netlink_handle handle = {};
  // ~0u passes every group bit set.
  netlink_open(&handle, protocol, ~0u);
  utils_set_nonblock(handle.fd);
  utils_set_cloexec(handle.fd);
  return handle.fd;
}

void netlink_service_handle_route(int fd) {
  log_trace("handling incomming netlink routing message\n");
  netlink_recv(fd, handle_route_datagram);
}

void netlink_service_handle_uevent(int fd) { netlink_recv(fd, handle_uevent_datagram); }

bool netlink_route_datagram(const char *data, size_t length, std::string *fault) {
  byte_reader r = reader_of(reinterpret_cast<const uint8_t *>(data), length);
  char text[64];
  const struct nlmsghdr *message = nullptr;
  while (netlink_next_message(&r, &message)) {
    // NLMSG_DONE ends the batch; bytes after it are not checked.
    if (message->nlmsg_type == NLMSG_DONE) return true;
    // An error reply stops the batch and its text becomes the fault.
    if (message->nlmsg_type == NLMSG_ERROR) {
      *fault = netlink_error_text(message);
      return false;
    }
    netlink_service_process_route(message);
  }
  // Leftover bytes that form no whole message are a fault, e.g. "netlink packet remains 12 bytes,
  // not parsed.".
  if (reader_left(&r) == 0) return true;
  snprintf(text, sizeof text, "netlink packet remains %zu bytes, not parsed.", reader_left(&r));
  *fault = text;
  return false;
}

bool netlink_uevent_resolve(const char *data, size_t length, std::string *name, service_env *env) {
  byte_reader r = reader_of(reinterpret_cast<const uint8_t *>(data), length);
  std::string action;
  const char *text = nullptr;
  size_t text_length = 0;
  byte_reader first = r;
  // A first string with an @, such as add@/devices/x, gives the action add and is consumed;
  // without an @ it is read as a pair like the rest.
  if (reader_get_text(&first, &text, &text_length)) {
    if (const void *at = std::memchr(text, '@', text_length)) {
      action.assign(text, static_cast<const char *>(at) - text);
      r = first;
    }
  }
  // Stops at the first empty string or when no text is left.
  while (reader_get_text(&r, &text, &text_length) && text_length > 0) {
    std::string pair(text, text_length);
    size_t equal = pair.find('=');
    // Strings without = are ignored; the value is everything after the first =.
    if (equal != std::string::npos)
      service_env_add(env, pair.substr(0, equal).c_str(), pair.c_str() + equal + 1);
  }
  // A matching definition's event name takes precedence over the action.
  if (const uev_define *define = netlink_defines_find_match(env)) {
    *name = define->event;
    return true;
  }
  if (!action.empty()) {
    *name = action;
    return true;
  }
  log_debug("Cannot resolve uevent name, len %u\n", unsigned(length));
  return false;
}

uev_define *uev_define_parse(const char *text, size_t length, const char *path) {
  json_error_t error;
  json_t *root = json_loadb(text, length, 0, &error);
  if (root == nullptr) {
    log_warn("Invalid uevent definition format, path '%s'\n", path);
    return nullptr;
  }
  uev_define *define = nullptr;
  // json_object_get returns NULL when root is not an object, so these lookups may come before the
  // type check.
  json_t *event = json_object_get(root, "event");
  json_t *properties = json_object_get(root, "properties");
  json_t *attributes = json_object_get(root, "attributes");
  if (!json_is_object(root)) {
    log_warn("Invalid uevent definition structure, path '%s'\n", path);
  } else if (!json_is_string(event) || !json_is_object(properties)) {
    log_warn("Invalid uevent definition parameters, path '%s'\n", path);
  } else {
    define = new uev_define;
    define->event = json_string_value(event);
    const char *key;
    json_t *value;
    // Property values that are not strings are skipped with a warning; the rest of the definition
    // is kept.
    json_object_foreach(properties, key, value) {
      if (!json_is_string(value)) {
        log_warn("Invalid uevent definition property '%s', path '%s'\n", key, path);
        continue;
      }
      std::string name = cut(key, UEV_NAME_MAX);
      // The name's hash is stored so env_value can compare hashes before strings.
      define->properties.push_back(
          {launchd_hash(name.data(), name.size()), name, cut(json_string_value(value), UEV_VALUE_MAX)});
    }
    // Attributes are optional; anything but an object is treated as none.
    if (json_is_object(attributes)) {
      json_object_foreach(attributes, key, value) {
        if (!json_is_string(value)) {
          log_warn("Invalid uevent definition attribute '%s', path '%s'\n", key, path);
          continue;
        }
        define->attributes.push_back(
            {cut(key, UEV_NAME_MAX), cut(json_string_value(value), UEV_VALUE_MAX)});
      }
    }
    log_debug("Allocated uevent definition, event '%s', path '%s'\n", define->event.c_str(), path);
  }
  json_decref(root);
  return define;
}

void netlink_defines_add(uev_define *define) { uev_defines.push_front(define); }

void netlink_defines_init(void) {
  log_trace("initialize netlink event definitions from '%s'\n", EVDEFS_DIR);
  if (mkdir(EVDEFS_DIR, 0700) != 0 && errno != EEXIST) {
    // A read-only root without the folder has no definitions; the services
    // must still start.
    int error = errno;
    struct stat status;
    if (stat(EVDEFS_DIR, &status) != 0) {
      log_warn("Cannot create '%s': %s (%i); no uevent definitions\n", EVDEFS_DIR, std::strerror(error), error);
      return;
    }
  }
  // nftw holds at most 16 directories open at once, and FTW_PHYS keeps it from following symbolic
  // links.
  if (nftw(EVDEFS_DIR, load_define_file, 16, FTW_PHYS) != 0)
    log_warn("nftw() failed on '%s': %s (%i); no uevent definitions\n", EVDEFS_DIR,
             std::strerror(errno), errno);
}

void netlink_defines_free(void) {
  // Each definition is unlinked before being deleted, so the list never points at freed memory.
  while (uev_define *define = uev_defines.first()) {
    list_head<uev_define>::unlink(define);
    delete define;
  }
}
