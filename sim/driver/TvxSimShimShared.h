// What the kernel keeps in a netlink socket and the simulated driver needs
// to see of a program's socket: one page per connection, made by the shim
// (memfd) and handed to the driver with the connection's first message
// (type TVX_SIM_SHIM_SHARED, the descriptor as SCM_RIGHTS).
//
// - rcvbuf: the receive buffer as the kernel reports it (twice what
//   SO_RCVBUF asked, at least TVX_SIM_MIN_RCVBUF); the driver stops
//   delivering multicast messages while more than this is queued unread.
// - error: a socket error waiting for the next receive (ENOBUFS after an
//   overrun), which reports it once and clears it, before any queued
//   message, as the kernel does.
// - drops: messages dropped for this socket (SO_MEMINFO's SK_MEMINFO_DROPS).
#pragma once

#include <atomic>
#include <cstdint>

struct STvxSimShimShared {
  std::atomic<uint32_t> rcvbuf;
  std::atomic<uint32_t> error;
  std::atomic<uint32_t> drops;
};

constexpr uint16_t TVX_SIM_SHIM_SHARED = 0xFFF1;
// The kernel's floor for a receive buffer (SOCK_MIN_RCVBUF).
constexpr uint32_t TVX_SIM_MIN_RCVBUF = 2304;
// net.core.rmem_default of Debian's kernel, when /proc does not tell.
constexpr uint32_t TVX_SIM_DEFAULT_RCVBUF = 212992;
