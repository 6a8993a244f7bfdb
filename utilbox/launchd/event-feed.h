// The event feed and the event input socket of the service manager.
//
// Event request (one or more NUL-separated JSON texts per datagram on
// "/var/run/launchd.evtrig.sock"):
//   {"event":{"name":"<event>","data":<string or any JSON value, optional>}}
// Subscribe request (JSON texts on a stream connection to
// "/var/run/launchd.evfeed.sock"; "*" subscribes to every event):
//   {"subscribe":{"name":"<client>","events":["<event>",...]}}
// Feed message (to each subscriber, compact JSON followed by one NUL byte):
//   {"name":"<event>","data":<value>}
// where "data" is the event's data parsed as JSON when that gives a value
// other than a string, else the data text as a string; without data, an
// object of the event's environment pairs when it has any; else absent.
//
// A client that does not read loses whole messages once 128 KiB wait for it.
//
// Both sockets are created with mode 0600: only the owner (root) may send
// events, which start services with their data, or subscribe.
#pragma once

#include <cstddef>
#include <string>

#include "service-event.h"

int feed_event_socket(void);
int feed_subscriber_socket(void);
void launchd_feed_close(void);
void launchd_feed_handle_event(int fd);
void launchd_feed_add_client(int fd);
void launchd_feed_handle_subscriber(int fd);
void launchd_feed_handle_writable(int fd);
void launchd_feed_clear_subscriber(int fd);
void launchd_feed_emit(const launchd_event *event);

// The feed message text (without the trailing NUL) of an event; "" when it
// cannot be written. quoted_name: the event's name as a JSON string,
// when the caller has it already (from launchd_feed_quoted_name).
std::string launchd_feed_message(const launchd_event *event, const std::string *quoted_name = nullptr);
std::string launchd_feed_quoted_name(const std::string &name);
// Handles one datagram of the event input socket: queues its events.
void launchd_feed_handle_datagram(const char *data, size_t length);
