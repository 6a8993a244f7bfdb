#include "evfeed-client.h"

#include <jansson.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "logging.h"

sockaddr_un evfeed_unix_address(const char *path) {
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
  return address;
}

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
  sockaddr_un server = evfeed_unix_address(FEED_EVENT_SOCKET_PATH);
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

