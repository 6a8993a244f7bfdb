// The `evfeed` applet: publishes one event to the service manager's event
// input socket, or subscribes to its feed and prints the events.
#pragma once

#include <string>

// Largest publish request.
inline constexpr size_t EVFEED_REQUEST_MAX = 4096;

// The text as the body of a JSON string: quote, backslash and control
// characters escaped; any other byte as it is.
std::string evfeed_escape(const char *text);
// {"event":{"name":"<name>","data":"<data>"}}, or without "data" when
// `data` is nullptr; name and data escaped.
std::string evfeed_publish_request(const char *name, const char *data);
// {"subscribe":{"name":"evfeed","events":["<event>"]}}, the event escaped.
std::string evfeed_subscribe_request(const char *event);

// True when the text is valid UTF-8, as a JSON string must be.
bool evfeed_valid_text(const char *text);

// Sends one event to the service manager; prints the failure and returns
// non-zero when it could not be sent (a name or data that is not valid
// UTF-8 is refused before sending).
int evfeed_publish(const char *name, const char *data);
