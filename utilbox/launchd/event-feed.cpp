/*
 * Runs the service manager's event feed: a datagram socket whose NUL-separated JSON event requests
 * are parsed and queued as service events, and a stream socket where clients subscribe to event
 * names and then receive each emitted event as one NUL-terminated JSON message. Subscriptions live
 * in a fixed hash table of entries keyed by event name, each listing its subscribers' descriptors,
 * while per-connection state sits in a vector indexed by descriptor. Subscriber bytes gather in
 * the client's input until whole JSON texts can be parsed, and output the socket refuses waits in
 * the client's pending queue until the loop reports the descriptor writable. A client must be
 * registered with launchd_feed_add_client before its reads are handled, and
 * launchd_feed_clear_subscriber removes it from every entry, frees it and closes it.
 */
#include "event-feed.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <jansson.h>

#include "evfeed-client.h"
#include "hash.h"
#include "json-path.h"
#include "json-text.h"
#include "logging.h"

LOG_CONTEXT(LAUNCHD_FEED);

namespace {

// Must stay a power of two: bucket_of masks the hash with FEED_BUCKETS - 1 instead of taking a
// remainder.
constexpr size_t FEED_BUCKETS = 1024;
constexpr int FEED_BACKLOG = 5;
// Edge-triggered read interest; set_writable_interest adds EPOLLOUT only while output is pending,
// so every handler must drain its socket each time it runs.
constexpr uint32_t CLIENT_EVENTS = EPOLLIN | EPOLLET;
// Feed messages queued for a client whose socket is full.
constexpr size_t FEED_CLIENT_QUEUE_MAX = 128 * 1024;

// One subscription entry: an event name ("*" for all) and its subscribers.
struct feed_entry : list_node {
  std::string name;
  // Encoded once at subscribe time so each emitted event reuses it; empty when encoding failed,
  // which makes launchd_feed_message encode the name itself.
  std::string quoted_name;  // the name as a JSON string
  // Kept free of duplicates by subscribe; its order is the send order in launchd_feed_emit.
  std::vector<int> fds;
};

// A connected feed client: the unparsed rest of its requests, and the feed
// messages that its socket did not take yet.
struct feed_client {
  int fd = -1;
  // Bytes received but not parsed yet; parse_client_input erases what it consumed, and
  // launchd_feed_handle_subscriber drops the whole buffer once it passes FEED_REQUEST_MAX.
  std::string input;
  // Unsent tail of feed messages; EPOLLOUT interest is turned on when it becomes nonempty and off
  // when launchd_feed_handle_writable empties it.
  std::string pending;
};

// Entries are created on first subscription and freed only by launchd_feed_close, so an entry may
// remain with no descriptors.
list_head<feed_entry> feed_buckets[FEED_BUCKETS];
// Null slots are descriptors that are not feed clients; launchd_feed_add_client grows the vector
// as needed.
std::vector<feed_client *> feed_clients;  // indexed by descriptor
// Kept so launchd_feed_close can close both sockets; -1 means not open.
int event_socket_fd = -1;
int subscriber_socket_fd = -1;

list_head<feed_entry> &bucket_of(const std::string &name) {
  return feed_buckets[launchd_hash(name.data(), name.size()) & (FEED_BUCKETS - 1)];
}

feed_entry *feed_find(const std::string &name) {
  list_head<feed_entry> &bucket = bucket_of(name);
  for (feed_entry *e = bucket.first(); e; e = bucket.next_of(e)) {
    if (e->name == name) return e;
  }
  return nullptr;
}

feed_client *client_of(int fd) {
  // Rejects negative and out-of-range descriptors, so callers may pass any fd and get nullptr for
  // non-clients.
  return (fd >= 0 && size_t(fd) < feed_clients.size()) ? feed_clients[size_t(fd)] : nullptr;
}

void bind_owner_only(int fd, const char *path) {
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  // The zeroed address and the size - 1 limit keep sun_path NUL-terminated; a longer path is cut.
  std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
  // Removes a socket file left by an earlier run, since bind fails on an existing path.
  unlink(path);
  // A umask of 0177 makes bind create the socket file as 0600 from the start, leaving no moment
  // when others may connect; the old mask is restored right after.
  mode_t mask = umask(0177);
  int result = bind(fd, reinterpret_cast<struct sockaddr *>(&address), sizeof address);
  umask(mask);
  if (result != 0) fatal_errno("bind(%s) failed", path);
  chmod(path, 0600);
}

// ---- event requests ------------------------------------------------------------

void handle_event_text(const char *text, size_t length) {
  json_error_t error;
  // Flags 0 keep jansson's end check, so a piece with bytes after its one JSON text is skipped as
  // invalid.
  json_t *root = json_loadb(text, length, 0, &error);
  if (root == nullptr) {
    log_info("Skip invalid event -- failed JSON parse (len %zu)\n", length);
    return;
  }
  // The name is required; without it nothing is queued.
  const char *name = json_dotget_string(root, "event.name");
  if (name == nullptr) {
    log_info("Skip invalid event -- missing `name`\n");
    json_decref(root);
    return;
  }
  json_t *data = json_dotget(root, "event.data");
  std::string data_text;
  if (json_is_string(data)) {
    data_text.assign(json_string_value(data), json_string_length(data));
    data_text.resize(std::strlen(data_text.c_str()));
  } else if (data) {
    // Any other JSON value is stored as its compact JSON text, e.g. {"k": 1} becomes {"k":1}.
    char *dumped = json_dumps(data, JSON_ENCODE_ANY | JSON_COMPACT);
    if (dumped) data_text = dumped;
    free(dumped);
  }
  log_debug("Handle received event '%s', len %zu\n", name, data_text.size());
  service_env env;
  service_env_add(&env, "EVENT", name);
  // Without a data member nullptr is passed, which differs from empty data; the service's
  // environment gets EVENT set to the name.
  event_service_queue_add(name, data ? data_text.c_str() : nullptr, &env);
  // root owns name and data, so it is released only after their last use.
  json_decref(root);
}

// ---- subscribers ------------------------------------------------------------------

void subscribe(int fd, const char *event) {
  feed_entry *entry = feed_find(event);
  if (entry == nullptr) {
    log_trace("create new event subsriber entry %s\n", event);
    // Allocation failure is reported through log_fatal instead of an exception escaping into the
    // event loop.
    entry = new (std::nothrow) feed_entry;
    if (entry == nullptr) {
      log_fatal("Failed to allocate event subscriber record - malloc(): %s (%i)\n",
                std::strerror(ENOMEM), ENOMEM);
      return;
    }
    entry->name = event;
    entry->quoted_name = launchd_feed_quoted_name(entry->name);
    entry->fds.reserve(1);
    bucket_of(entry->name).push_back(entry);
  }
  // A repeated subscription of the same client to the same event is ignored, so one entry never
  // lists a descriptor twice.
  for (int listed : entry->fds) {
    if (listed == fd) return;
  }
  entry->fds.push_back(fd);
  log_info("Subscribe client to '%s' event, fd %i\n", event, fd);
}

void handle_subscribe_request(int fd, json_t *root) {
  // Both members are required; name is used only for logging.
  const char *name = json_dotget_string(root, "subscribe.name");
  json_t *events = json_dotget_array(root, "subscribe.events");
  if (name == nullptr || events == nullptr) {
    log_warn("Skip invalid subscribe request -- missing `name`/`events`\n");
    return;
  }
  log_debug("Handle subscriber '%s' request, fd %i\n", name, fd);
  size_t index;
  json_t *value;
  // Elements that are not strings are skipped silently; earlier subscriptions of the same request
  // stay in place.
  json_array_foreach(events, index, value) {
    if (json_is_string(value)) subscribe(fd, json_string_value(value));
  }
}

// Parses the complete requests at the front of the client's input; an
// incomplete last request waits for more bytes.
void parse_client_input(feed_client *client) {
  std::string &input = client->input;
  size_t position = 0;
  for (;;) {
    // Whitespace and NUL bytes between texts are skipped, so requests may be separated by NULs as
    // feed messages are.
    while (position < input.size() &&
           (input[position] == '\0' || std::strchr(" \t\r\n", input[position]) != nullptr))
      ++position;
    if (position == input.size()) {
      input.clear();
      return;
    }
    json_error_t error;
    // JSON_DISABLE_EOF_CHECK lets jansson stop after the first complete text and report in
    // error.position how many bytes it used, so several requests in one buffer are read one after
    // another.
    json_t *root = json_loadb(input.data() + position, input.size() - position,
                              JSON_DISABLE_EOF_CHECK, &error);
    if (root == nullptr) {
      // A text cut off by the end of the buffer is kept, with the consumed prefix erased, to be
      // completed by the next recv.
      if (json_error_code(&error) == json_error_premature_end_of_input) {
        input.erase(0, position);
        return;
      }
      log_info("Skip invalid subscribe request -- failed JSON parse (len %zu)\n",
               input.size() - position);
      // Any other error drops the whole buffer, including requests behind the bad text, since its
      // end cannot be found.
      input.clear();
      return;
    }
    // e.g. input "  {...}{...}" with a 10-byte first text moves position from 2 to 12, where the
    // second text starts.
    position += error.position;
    handle_subscribe_request(client->fd, root);
    json_decref(root);
  }
}

// ---- sending ----------------------------------------------------------------------

void set_writable_interest(feed_client *client, bool writable) {
  // Replaces the client's whole epoll mask, keeping the edge-triggered read bits in both cases.
  launchd_epoll_mod(client->fd, CLIENT_EVENTS | (writable ? uint32_t(EPOLLOUT) : 0u));
}

// Sends what the socket takes now. Returns false when the client broke.
bool send_now(feed_client *client, const char *data, size_t length, size_t *sent) {
  *sent = 0;
  // send may take only part of the data, so it loops; *sent reports progress even when false is
  // returned.
  while (*sent < length) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error rather than a SIGPIPE, and MSG_DONTWAIT
    // keeps the loop from blocking.
    ssize_t wrote = send(client->fd, data + *sent, length - *sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (wrote < 0 && errno == EINTR) continue;
    // A full socket is not a failure: the caller queues the remaining length - *sent bytes.
    if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (wrote < 0) {
      log_warn("failed send on socket %i, cnt %zu/%zu err: %s (%i)\n", client->fd, *sent, length,
               std::strerror(errno), errno);
      return false;
    }
    *sent += size_t(wrote);
  }
  return true;
}

// Writes one feed message (with its NUL) whole or not at all. What the socket
// does not take at once waits in the client's queue, sent when the socket can
// take more; a message that would overflow the queue of a client that does
// not read is dropped whole, so a slow client loses messages but never
// receives a broken one, and never blocks the loop.
void event_write(int fd, const std::string &message) {
  feed_client *client = client_of(fd);
  if (client == nullptr) return;
  // Older pending bytes are flushed first to keep messages in order; the flush may drop the
  // client, so it is looked up again.
  if (!client->pending.empty()) {
    launchd_feed_handle_writable(fd);
    client = client_of(fd);
    if (client == nullptr) return;
  }
  // Output still waiting means the new message must go behind it, so it is queued rather than
  // sent.
  if (!client->pending.empty()) {
    if (client->pending.size() + message.size() > FEED_CLIENT_QUEUE_MAX) {
      log_debug("send: socket %i is full, event dropped\n", fd);
      return;
    }
    client->pending += message;
    return;
  }
  size_t sent = 0;
  if (!send_now(client, message.data(), message.size(), &sent)) {
    launchd_feed_clear_subscriber(fd);
    return;
  }
  if (sent < message.size()) {
    // Only the unsent tail is queued; e.g. a 300-byte message of which 200 bytes went out leaves
    // 100 pending.
    client->pending.assign(message, sent, std::string::npos);
    set_writable_interest(client, true);
  } else {
    log_trace("send: socket %i; cnt %zu/%zu\n", fd, sent, message.size());
  }
}

}  // namespace

int feed_event_socket(void) {
  // An existing run directory makes mkdir fail harmlessly; bind reports real problems.
  mkdir(LAUNCHD_RUN_DIR, 0700);
  log_trace("init event trigger socket on %s\n", FEED_EVENT_SOCKET_PATH);
  // Datagram socket: each send is one request, read by launchd_feed_handle_event.
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) fatal_errno("socket(AF_UNIX) failed");
  bind_owner_only(fd, FEED_EVENT_SOCKET_PATH);
  event_socket_fd = fd;
  return fd;
}

int feed_subscriber_socket(void) {
  mkdir(LAUNCHD_RUN_DIR, 0700);
  log_trace("init event feed server socket on %s\n", FEED_SUBSCRIBER_SOCKET_PATH);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) fatal_errno("socket(AF_UNIX) failed");
  bind_owner_only(fd, FEED_SUBSCRIBER_SOCKET_PATH);
  if (listen(fd, FEED_BACKLOG) != 0) fatal_errno("listen() failed");
  subscriber_socket_fd = fd;
  return fd;
}

void launchd_feed_close(void) {
  // launchd_feed_clear_subscriber unsubscribes, frees and closes each client and nulls its slot
  // before the vector is released.
  for (size_t fd = 0; fd < feed_clients.size(); ++fd) {
    if (feed_clients[fd]) launchd_feed_clear_subscriber(int(fd));
  }
  feed_clients.clear();
  feed_clients.shrink_to_fit();
  // Entries are freed only here, after no descriptor can refer to them any more.
  for (list_head<feed_entry> &bucket : feed_buckets) {
    while (feed_entry *entry = bucket.first()) {
      list_head<feed_entry>::unlink(entry);
      delete entry;
    }
  }
  if (event_socket_fd >= 0) close(event_socket_fd);
  if (subscriber_socket_fd >= 0) close(subscriber_socket_fd);
  event_socket_fd = subscriber_socket_fd = -1;
  // Removing the socket files lets the next feed_event_socket and feed_subscriber_socket bind the
  // same paths.
  unlink(FEED_EVENT_SOCKET_PATH);
  unlink(FEED_SUBSCRIBER_SOCKET_PATH);
}

void launchd_feed_handle_datagram(const char *data, size_t length) {
  log_hex(LOG_LEVEL_DUMP, "received event data", data, int(length));
  size_t offset = 0;
  // Splits at NUL bytes and skips empty pieces; e.g. "A\0\0B" of length 4 handles A (offset 0 to
  // 2), skips the empty piece (2 to 3), then handles B (3 to 5, ending the loop).
  while (offset < length) {
    size_t text_length = strnlen(data + offset, length - offset);
    if (text_length > 0) handle_event_text(data + offset, text_length);
    offset += text_length + 1;
  }
}

// Each datagram is one request (or several NUL-separated ones) of its own;
// a datagram longer than the request limit is skipped whole. The socket is
// edge-triggered, so it is read until it is empty: datagrams are taken two at
// a time, and a read that fills fewer than both slots found it empty, which
// spares the lone request its second, empty read.
void launchd_feed_handle_event(int fd) {
  log_trace("handling incomming event request\n");
  constexpr unsigned SLOTS = 2;
  // Static, so the two FEED_REQUEST_MAX buffers are not placed on the stack.
  static char buffers[SLOTS][FEED_REQUEST_MAX];
  struct iovec parts[SLOTS];
  struct mmsghdr messages[SLOTS];
  for (;;) {
    // The headers are rebuilt each round because recvmmsg writes msg_len and the message headers.
    for (unsigned i = 0; i < SLOTS; ++i) {
      parts[i] = {buffers[i], sizeof buffers[i]};
      messages[i] = {};
      messages[i].msg_hdr.msg_iov = &parts[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    // MSG_TRUNC makes msg_len report a datagram's full length even when it did not fit, which is
    // how oversized requests are detected below.
    int got = recvmmsg(fd, messages, SLOTS, MSG_TRUNC | MSG_DONTWAIT, nullptr);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      log_warn("failed receive on socket %i, err: %s (%i)\n", fd, std::strerror(errno), errno);
      close(fd);  // leaves the epoll set with it
      if (fd == event_socket_fd) event_socket_fd = -1;
      if (fd == launchd.event_fd) launchd.event_fd = -1;
      return;
    }
    for (int i = 0; i < got; ++i) {
      size_t length = messages[i].msg_len;
      // e.g. a datagram one byte longer than FEED_REQUEST_MAX is skipped whole instead of being
      // handled from its first part.
      if (length > sizeof buffers[i])
        log_info("Skip invalid event -- request too long (len %zu)\n", length);
      else
        launchd_feed_handle_datagram(buffers[i], length);
    }
    if (unsigned(got) < SLOTS) return;
  }
}

void launchd_feed_add_client(int fd) {
  if (fd < 0) return;
  // Growth fills the new slots with nullptr, marking them as non-clients.
  if (size_t(fd) >= feed_clients.size()) feed_clients.resize(size_t(fd) + 1, nullptr);
  // A descriptor number reused after close replaces any leftover record.
  delete feed_clients[size_t(fd)];
  feed_clients[size_t(fd)] = new feed_client;
  feed_clients[size_t(fd)]->fd = fd;
}

void launchd_feed_handle_subscriber(int fd) {
  log_trace("handling incomming feed subscriber request\n");
  feed_client *client = client_of(fd);
  if (client == nullptr) return;
  char buffer[FEED_REQUEST_MAX];
  bool closed = false;
  for (;;) {
    ssize_t got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    // Edge-triggered: reading stops only once the socket has no more data.
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (got < 0) {
      log_warn("failed receive on socket %i, err: %s (%i)\n", fd, std::strerror(errno), errno);
      launchd_feed_clear_subscriber(fd);
      return;
    }
    // Zero bytes means the peer closed; the client is cleared after the loop, once the data read
    // before is parsed.
    if (got == 0) {
      log_debug("recv: socket %i finished, closing\n", fd);
      closed = true;
      break;
    }
    log_hex(LOG_LEVEL_DUMP, "received subscriber data", buffer, int(got));
    client->input.append(buffer, size_t(got));
    // Input that grows past FEED_REQUEST_MAX without being consumed is dropped, bounding the
    // memory each client can hold.
    if (client->input.size() > FEED_REQUEST_MAX) {
      log_info("Skip invalid subscribe request -- failed JSON parse (len %zu)\n",
               client->input.size());
      client->input.clear();
    }
    // Parsing after each chunk consumes complete requests, so the buffer keeps only an unfinished
    // tail.
    parse_client_input(client);
  }
  if (closed) launchd_feed_clear_subscriber(fd);
}

void launchd_feed_handle_writable(int fd) {
  feed_client *client = client_of(fd);
  // Also called from event_write to flush before a new message is added.
  if (client == nullptr || client->pending.empty()) return;
  size_t sent = 0;
  if (!send_now(client, client->pending.data(), client->pending.size(), &sent)) {
    launchd_feed_clear_subscriber(fd);
    return;
  }
  // Erases exactly what went out; the rest waits for the next EPOLLOUT edge.
  client->pending.erase(0, sent);
  if (client->pending.empty()) set_writable_interest(client, false);
}

void launchd_feed_clear_subscriber(int fd) {
  log_trace("clearing feed subscriber event subscriptions\n");
  log_info("Remove all events subscriptions for client, fd %i\n", fd);
  // Every bucket is scanned because entries are not indexed by descriptor; since an entry lists a
  // descriptor at most once, the scan of an entry stops at its first hit.
  for (list_head<feed_entry> &bucket : feed_buckets) {
    for (feed_entry *e = bucket.first(); e; e = bucket.next_of(e)) {
      for (size_t i = 0; i < e->fds.size(); ++i) {
        if (e->fds[i] != fd) continue;
        log_debug("Unsubsribe client from '%s' event, fd %i, shift %d\n", e->name.c_str(), fd,
                  int(e->fds.size() - i - 1));
        // erase shifts the later descriptors down, keeping their order.
        e->fds.erase(e->fds.begin() + long(i));
        break;
      }
    }
  }
  // A descriptor that is not a registered client is only unsubscribed, not closed.
  if (feed_client *client = client_of(fd)) {
    delete client;
    feed_clients[size_t(fd)] = nullptr;
    close(fd);
  }
}

namespace {

// Appends the compact JSON text of `value` and releases it; false when the
// value is missing or cannot be written. Written straight into the text,
// without the copy that json_dumps() allocates.
bool append_json(std::string *text, json_t *value) {
  // Called by json_dump_callback with each piece of output; returning 0 tells jansson to go on.
  auto append = [](const char *buffer, size_t size, void *data) {
    static_cast<std::string *>(data)->append(buffer, size);
    return 0;
  };
  // The reference is released in every case, and json_decref accepts null.
  bool written = value && json_dump_callback(value, append, text, JSON_ENCODE_ANY | JSON_COMPACT) == 0;
  json_decref(value);
  return written;
}

}  // namespace

std::string launchd_feed_quoted_name(const std::string &name) {
  std::string quoted;
  // Compact JSON text of any value is never empty, so "" can only mean failure.
  if (!append_json(&quoted, json_text_new(name))) return "";
  return quoted;
}

// Written member by member: the text of the object {"name":..,"data":..}
// dumped whole, without building that object for every event.
std::string launchd_feed_message(const launchd_event *event, const std::string *quoted_name) {
  std::string own_name;
  // A missing or empty quoted name is encoded here, so a failed encoding at subscribe time does
  // not break the message.
  if (quoted_name == nullptr || quoted_name->empty()) {
    own_name = launchd_feed_quoted_name(event->name);
    if (own_name.empty()) return "";
    quoted_name = &own_name;
  }
  // The object is built as text with name first, then data when present.
  std::string message = "{\"name\":" + *quoted_name;
  json_t *data = nullptr;
  if (event->has_data) {
    // JSON_DECODE_ANY lets bare values parse; e.g. data 42 is sent as the number 42, while hello
    // fails to parse and "x" parses to a string, so both are sent as their data text as a JSON
    // string.
    data = json_loads(event->data.c_str(), JSON_DECODE_ANY, nullptr);
    if (data == nullptr || json_is_string(data)) {
      json_decref(data);
      data = json_text_new(event->data);
    }
  } else if (event->has_env && !event->env.pairs.empty()) {
    // Without data, a non-empty environment becomes an object of its pairs; a later pair with the
    // same key replaces an earlier one.
    data = json_object();
    for (const auto &pair : event->env.pairs) {
      log_trace("Event env '%s': '%s'\n", pair.first.c_str(), pair.second.c_str());
      // The key passes through a JSON string value and is released after the set, since jansson
      // copies object keys.
      json_t *key = json_text_new(pair.first);
      json_object_set_new(data, json_string_value(key), json_text_new(pair.second));
      json_decref(key);
    }
  }
  if (data) {
    message += ",\"data\":";
    if (!append_json(&message, data)) return "";
  }
  message += '}';
  return message;
}

void launchd_feed_emit(const launchd_event *event) {
  log_trace("dispatch queued events for feed subscribers\n");
  // The wildcard entry and the event's own entry are both looked up; entries that exist but have
  // no descriptors count as none.
  const feed_entry *all = feed_find("*");
  const feed_entry *named = feed_find(event->name);
  if ((all == nullptr || all->fds.empty()) && (named == nullptr || named->fds.empty())) {
    log_debug("Skip event propogation, no subscribers found for '%s'\n", event->name.c_str());
    return;
  }
  log_debug("Sending feed event '%s': '%s'\n", event->name.c_str(),
            event->has_data ? event->data.c_str() : "<N/A>");
  // The name's JSON text is kept with its subscription entry.
  std::string message = launchd_feed_message(event, named ? &named->quoted_name : nullptr);
  // The NUL byte is what separates messages on the subscriber stream.
  message.push_back('\0');
  // Copies: a failed send drops its client from these lists.
  std::vector<int> targets;
  if (named) targets = named->fds;
  // Named subscribers are written first, then wildcard ones; a descriptor in both lists is written
  // once for each.
  if (all) targets.insert(targets.end(), all->fds.begin(), all->fds.end());
  for (int fd : targets) event_write(fd, message);
}
