// One uevent datagram as launchd receives it: named and matched against
// definitions like the ones in "/etc/evdefs/" (one with a sysfs attribute).
// A named uevent is queued, and its feed message must be built.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "event-feed.h"
#include "event-netlink.h"
#include "service-event.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  const char *definitions[] = {
      R"({"event": "lan-up", "properties": {"ACTION": "add", "SUBSYSTEM": "net", "INTERFACE": "eth0"}})",
      R"({"event": "loopback", "properties": {"SUBSYSTEM": "net"}, "attributes": {"ifindex": "1"}})",
      R"({"event": "tty", "properties": {"SUBSYSTEM": "tty"}})",
  };
  for (const char *text : definitions) netlink_defines_add(uev_define_parse(text, std::strlen(text), "fuzz"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string name;
  service_env env;
  if (netlink_uevent_resolve(reinterpret_cast<const char *>(data), size, &name, &env)) {
    if (name.empty() || name.size() > size) std::abort();
    event_service_queue_add(name.c_str(), nullptr, &env);
    if (launchd_feed_message(event_service_queue_first()).empty()) std::abort();
    event_service_queue_clear();
  }
  return 0;
}
