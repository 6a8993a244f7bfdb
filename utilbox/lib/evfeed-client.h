// The client side of the service manager's event feed: the paths of its
// sockets, the requests a client sends and the publishing of one event, for
// the `evfeed` applet and for any applet that announces events (`update`).
// The request formats are described in launchd/event-feed.h, which serves them.
#pragma once

#include <sys/un.h>

#include <cstddef>
#include <string>

// Sockets of the service manager's event feed, and the one of a subscriber.
inline constexpr const char FEED_EVENT_SOCKET_PATH[] = "/var/run/launchd.evtrig.sock";
inline constexpr const char FEED_SUBSCRIBER_SOCKET_PATH[] = "/var/run/launchd.evfeed.sock";
inline constexpr const char EVFEED_CLIENT_SOCKET_PATH[] = "/var/run/evfeed.evclient.sock";

// Largest publish request.
inline constexpr size_t EVFEED_REQUEST_MAX = 4096;

// The address of a local socket path (cut to the address's size).
sockaddr_un evfeed_unix_address(const char *path);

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
