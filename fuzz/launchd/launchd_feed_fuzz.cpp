// What clients send to the event feed: the bytes as one datagram of the
// event input socket, and as the stream of a subscriber connection (through
// a socket pair, read by the real handler). Every queued event must make a
// feed message that is JSON again.
#include <jansson.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "event-feed.h"
#include "launchd.h"
#include "service-event.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > FEED_REQUEST_MAX) return 0;  // a longer datagram is skipped whole
  launchd_feed_handle_datagram(reinterpret_cast<const char *>(data), size);
  while (launchd_event *event = event_service_queue_first()) {
    std::string message = launchd_feed_message(event);
    json_error_t error;
    json_t *parsed = json_loads(message.c_str(), 0, &error);
    if (parsed == nullptr) std::abort();
    json_decref(parsed);
    event_service_queue_del(event);
  }

  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  if (size == 0 || write(fds[1], data, size) == ssize_t(size)) {
    close(fds[1]);  // the client is done: the handler reads to the end and drops it
    launchd_feed_add_client(fds[0]);
    launchd_feed_handle_subscriber(fds[0]);
  } else {
    close(fds[0]);
    close(fds[1]);
  }
  return 0;
}
