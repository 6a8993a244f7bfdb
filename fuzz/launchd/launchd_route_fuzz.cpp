// One routing datagram as launchd receives it: the link messages queue
// interface and link events, each of which must make a feed message; a
// refused datagram says why.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "event-feed.h"
#include "event-netlink.h"
#include "service-event.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The receive buffer is aligned for the headers and holds at most 16 KiB.
  if (size > 4 * 4096) return 0;
  std::vector<uint64_t> buffer((size + 7) / 8);
  if (size) __builtin_memcpy(buffer.data(), data, size);
  std::string fault;
  if (!netlink_route_datagram(reinterpret_cast<const char *>(buffer.data()), size, &fault) && fault.empty())
    std::abort();
  while (launchd_event *event = event_service_queue_first()) {
    if (launchd_feed_message(event).empty()) std::abort();
    event_service_queue_del(event);
  }
  return 0;
}
