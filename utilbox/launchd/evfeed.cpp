#include "evfeed.h"

#include <jansson.h>

#include <getopt.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "applets.h"
#include "launchd.h"
#include "logging.h"

namespace {

constexpr size_t EVFEED_RECEIVE_MAX = 4096;

const char USAGE[] =
    "Usage: evfeed <options>\n"
    "  -s, --subscribe [<event>]          Subscribe to event (default '*').\n"
    "  -p, --publish <event> [<data>]     Pubhlish data (optional) for event.\n";

volatile sig_atomic_t stop_requested = 0;
void on_sigint(int) { stop_requested = 1; }

sockaddr_un unix_address(const char *path) {
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
  return address;
}

// Prints each NUL-terminated feed message of the stream; a message cut by
// the end of a read waits in `rest` for the next one.
void print_messages(std::string *rest, const char *data, size_t length) {
  rest->append(data, length);
  size_t start = 0;
  for (size_t nul; (nul = rest->find('\0', start)) != std::string::npos; start = nul + 1) {
    std::printf("- %i: %s\n", int(nul - start + 1), rest->c_str() + start);
  }
  rest->erase(0, start);
  if (rest->size() > EVFEED_RECEIVE_MAX * 16) rest->clear();
  std::fflush(stdout);
}

int evfeed_subscribe(const char *event) {
  struct sigaction action = {};
  action.sa_handler = on_sigint;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGINT, &action, nullptr) != 0) fatal_errno("sigaction() failed");
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fatal_errno("socket() failed");
  sockaddr_un local = unix_address(EVFEED_CLIENT_SOCKET_PATH);
  unlink(EVFEED_CLIENT_SOCKET_PATH);
  if (bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) fatal_errno("bind() failed");
  sockaddr_un server = unix_address(FEED_SUBSCRIBER_SOCKET_PATH);
  if (connect(fd, reinterpret_cast<sockaddr *>(&server), sizeof server) != 0) {
    unlink(EVFEED_CLIENT_SOCKET_PATH);
    fatal_errno("connect() failed");
  }
  std::string request = evfeed_subscribe_request(event);
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) {
    unlink(EVFEED_CLIENT_SOCKET_PATH);
    fatal_errno("send() failed; cannot subscribe");
  }
  std::puts("Listening for subscribed events...");
  std::fflush(stdout);
  std::string rest;
  while (!stop_requested) {
    char buffer[EVFEED_RECEIVE_MAX];
    ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) std::fprintf(stderr, "recv() failed: %s (%i)\n", std::strerror(errno), errno);
    if (got <= 0) break;
    print_messages(&rest, buffer, size_t(got));
  }
  close(fd);
  unlink(EVFEED_CLIENT_SOCKET_PATH);
  return 0;
}

}  // namespace

namespace {

// Whether the text already reads as the inside of a JSON string literal, as
// the object texts with escaped quotes that the firmware updater publishes.
bool is_json_string_body(const char *text) {
  std::string quoted = std::string("\"") + text + "\"";
  json_t *value = json_loads(quoted.c_str(), JSON_DECODE_ANY, nullptr);
  bool body = value != nullptr && json_is_string(value);
  json_decref(value);
  return body;
}

}  // namespace

// A text that is already a valid string body goes in as it is, so the known
// requests stay byte for byte; anything else is escaped. Either way the
// request is valid JSON and the text cannot add members to it.
std::string evfeed_escape(const char *text) {
  if (is_json_string_body(text)) return text;
  std::string out;
  for (const char *p = text; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          char code[8];
          std::snprintf(code, sizeof code, "\\u%04x", c);
          out += code;
        } else {
          out += char(c);
        }
    }
  }
  return out;
}

std::string evfeed_publish_request(const char *name, const char *data) {
  std::string request = "{\"event\":{\"name\":\"" + evfeed_escape(name) + "\"";
  if (data) request += ",\"data\":\"" + evfeed_escape(data) + "\"";
  return request + "}}";
}

std::string evfeed_subscribe_request(const char *event) {
  return "{\"subscribe\":{\"name\":\"evfeed\",\"events\":[\"" + evfeed_escape(event) + "\"]}}";
}

bool evfeed_valid_text(const char *text) {
  json_t *value = json_string(text);  // refuses texts that are not UTF-8
  json_decref(value);
  return value != nullptr;
}

int evfeed_publish(const char *name, const char *data) {
  // launchd drops a request that is not valid JSON: refuse it here instead.
  if (!evfeed_valid_text(name) || (data && !evfeed_valid_text(data))) {
    std::fprintf(stderr, "evfeed: the event %s is not valid UTF-8\n",
                 evfeed_valid_text(name) ? "data" : "name");
    return 1;
  }
  std::string request = evfeed_publish_request(name, data);
  if (request.size() > EVFEED_REQUEST_MAX) {
    std::fprintf(stderr, "sendto() failed: request of %zu bytes is longer than %zu\n",
                 request.size(), EVFEED_REQUEST_MAX);
    return 1;
  }
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fatal_errno("socket() failed");
  sockaddr_un server = unix_address(FEED_EVENT_SOCKET_PATH);
  ssize_t sent = sendto(fd, request.data(), request.size(), 0,
                        reinterpret_cast<sockaddr *>(&server), sizeof server);
  int error = errno;
  close(fd);
  if (sent < 0) {
    std::fprintf(stderr, "sendto() failed: %s (%i)\n", std::strerror(error), error);
    return 1;
  }
  if (size_t(sent) < request.size()) {
    std::fprintf(stderr, "sendto() failed: truncated %i/%i\n", int(sent), int(request.size()));
    return 1;
  }
  return 0;
}

int evfeed_main(int argc, char **argv) {
  static const struct option options[] = {
      {"subscribe", optional_argument, nullptr, 's'},
      {"publish", required_argument, nullptr, 'p'},
      {nullptr, 0, nullptr, 0},
  };
  enum { NONE, SUBSCRIBE, PUBLISH } action = NONE;
  const char *event = "*";
  const char *data = nullptr;
  optind = 1;
  opterr = 0;
  int option;
  while ((option = getopt_long(argc, argv, "+s::p:", options, nullptr)) != -1) {
    if (option == 's') {
      action = SUBSCRIBE;
      event = "*";
      if (optarg) event = optarg;
      else if (optind < argc && argv[optind][0] != '-') event = argv[optind++];
    } else if (option == 'p') {
      action = PUBLISH;
      event = optarg;
      data = nullptr;
      if (optind < argc && argv[optind][0] != '-') data = argv[optind++];
    } else {
      action = NONE;
      break;
    }
  }
  if (action == SUBSCRIBE) return evfeed_subscribe(event);
  if (action == PUBLISH) return evfeed_publish(event, data);
  std::fputs(USAGE, stderr);
  return 1;
}
