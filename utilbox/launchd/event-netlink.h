// Kernel event sources of the service manager: rtnetlink link messages and
// kernel uevents, the latter matched against the definitions in "/etc/evdefs/".
//
// Uevent definition file, a JSON object:
//   "event"       string, required   name of the event to emit
//   "properties"  object of strings  uevent variables that must be present
//                 (required)         with exactly these values
//   "attributes"  object of strings  files below the device's sysfs directory
//                 (optional)         whose content must start with these values
// Names are kept to 15 bytes and values to 63 bytes.
//
// A uevent datagram is a header "<action>@<device path>" followed by
// NUL-terminated "NAME=VALUE" texts; a datagram that begins with "libudev"
// (a udev daemon's re-broadcast) is ignored.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "list.h"
#include "service.h"

// A raw netlink socket of `protocol`, non-blocking and close-on-exec, bound to
// all multicast groups.
int netlink_service_open(int protocol);
void netlink_service_handle_route(int fd);
void netlink_service_handle_uevent(int fd);
void netlink_defines_init(void);
void netlink_defines_free(void);

struct uev_property {
  uint32_t hash;
  std::string name;
  std::string value;
};

struct uev_attribute {
  std::string name;
  std::string value;
};

struct uev_define : list_node {
  std::string event;
  std::vector<uev_property> properties;
  std::vector<uev_attribute> attributes;
};

// Parses one definition text; nullptr when it is refused (logged).
uev_define *uev_define_parse(const char *text, size_t length, const char *path);

// The event name and environment of one uevent datagram, matched against
// the loaded definitions. False when no name can be given to it.
bool netlink_uevent_resolve(const char *data, size_t length, std::string *name, service_env *env);

// Handles one routing datagram: the link messages it holds queue their
// events, up to NLMSG_DONE or its end. False, with the fault's text, for an
// NLMSG_ERROR message or a message whose length does not fit what is left
// (the messages before it are handled). `data` is aligned for nlmsghdr.
bool netlink_route_datagram(const char *data, size_t length, std::string *fault);

// Adds a definition at the front of the search order (tests and loading).
void netlink_defines_add(uev_define *define);
