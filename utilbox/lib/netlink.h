// Netlink request helpers of utilbox (raw AF_NETLINK sockets).
#pragma once

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "byte-reader.h"

struct netlink_handle {
  int fd;
  sockaddr_nl local;
  uint32_t seq;   // starts at the current time in seconds
  uint32_t dump;  // sequence number of the last dump request
};

// Opens a raw netlink socket of `protocol` with 32768-byte buffers, bound to
// `groups`. Socket errors are fatal.
void netlink_open(netlink_handle *nl, int protocol, uint32_t groups);
void netlink_close(netlink_handle *nl);

// Sends a dump request (NLM_F_REQUEST | NLM_F_DUMP) of `type` for `family`.
// Returns 0, or -1 after logging "cannot send netlink request, %s\n".
int netlink_request_dump(netlink_handle *nl, int family, int type);

// Sends a prepared request; sets its sequence number. Returns 0 or -1.
int netlink_send(netlink_handle *nl, nlmsghdr *request);

// Receives until the end of a dump (or one datagram when `once`), calling
// `callback` for each message; a negative callback result stops. Returns 0,
// the callback's negative result, or -1 on a communication error (logged).
typedef int (*netlink_callback)(const sockaddr_nl *who, nlmsghdr *msg, void *arg);
int netlink_receive(netlink_handle *nl, netlink_callback callback, void *arg, bool once);

// The next whole message of a datagram (its length at least its header's
// and at most what is left), then past it and its alignment padding; like
// the kernel, a last message whose padding is cut short still counts. False,
// without moving, when no whole message is left.
bool netlink_next_message(byte_reader *datagram, const nlmsghdr **message);

// The fixed part of a message's payload copied into `header` (`size`
// bytes), and `attributes` over the attribute block that follows it. False
// when the message is too short for the fixed part.
bool netlink_message_body(const nlmsghdr *message, void *header, size_t size, byte_reader *attributes);

// The fault that an NLMSG_ERROR message reports, without a line end.
std::string netlink_error_text(const nlmsghdr *message);

// One slot of an attribute table: whether the attribute came, and its
// payload.
struct netlink_attr {
  bool present;
  byte_reader value;
};

// Fills `table[0..max]` with the attributes of the block, indexed by type
// (the first of a type counts); types above `max` are skipped. Bytes left
// that hold no whole attribute are logged. Returns 0.
int netlink_parse_rtattr(netlink_attr table[], int max, byte_reader attributes);

// Appends an attribute to `msg` when it fits in `maxlen` bytes, else logs
// "buffer overflow, a %d bytes too much.\n" and returns -1.
int netlink_add_attr(nlmsghdr *msg, size_t maxlen, int type, const void *data, size_t length);
