// One receive step of a netlink socket that listens to multicast messages:
// every queued message goes through the callback set, and what the socket
// said is sorted by what the listener has to do about it.
//
// What a netlink socket can report, and the outcome:
// - messages (Received) or nothing queued (Idle: EAGAIN, EINTR);
// - ENOBUFS (Overrun): the receive queue was full and the kernel dropped
//   messages for this socket. It is reported once per overrun, before the
//   messages still queued, and the socket then works on; how many were
//   dropped is the socket's drop counter (TvxNetlinkDrops);
// - ENOMEM, or a message that libnl refused (truncated, an error message)
//   (Transient): that message is lost, the socket works on;
// - anything else, an end of file, or a descriptor that is no socket any
//   more (Dead): no message can come again. A netlink socket of a live
//   kernel never reports these; a socket that is not netlink, or a
//   descriptor closed under the listener, does.
#pragma once

#include <cstdint>

struct nl_cb;
struct nl_sock;

enum class TvxReceiveOutcome { Received, Idle, Overrun, Transient, Dead };

struct STvxReceiveResult {
  TvxReceiveOutcome outcome = TvxReceiveOutcome::Idle;
  int error = 0;  // negative libnl code of a failed receive, 0 otherwise
  int osError = 0;  // errno of the socket, 0 when the socket did not fail
};

// Handles the queued messages of a non-blocking socket (does not wait).
// Installs its own receive function on a_cb.
STvxReceiveResult TvxNetlinkReceive(nl_sock *a_sock, nl_cb *a_cb);

// Waits up to a_timeoutMs for the socket, then receives. Idle on time-out;
// Dead when the descriptor is not open.
STvxReceiveResult TvxNetlinkPollReceive(nl_sock *a_sock, nl_cb *a_cb, int a_timeoutMs);

// The kernel's count of messages dropped for this socket since it was made
// (SO_MEMINFO); false when the socket does not tell it.
bool TvxNetlinkDrops(nl_sock *a_sock, uint32_t &a_drops);

// Doubles the receive buffer up to TVX_MAX_RECEIVE_BUFFER (beyond the
// system's limit when allowed to); answers the size now in force, as the
// kernel reports it.
constexpr int TVX_MAX_RECEIVE_BUFFER = 8 << 20;
int TvxNetlinkRaiseReceiveBuffer(nl_sock *a_sock);
