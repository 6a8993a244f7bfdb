// Client side of the control sockets of wpa_supplicant and hostapd: a Unix
// datagram socket bound to a name of our own and connected to the daemon's
// socket. Each request is one datagram; the answer is the next datagram that
// is not an unsolicited event (those begin with "<").
#pragma once

#include <cstddef>
#include <sys/types.h>

struct ctrl_socket {
  int fd = -1;
  char local[108] = {};  // our own socket file, removed by ctrl_socket_close
};

// Binds to `local` (a stale file of that name is removed first) and connects
// to `remote`. False (nothing left behind) when either fails.
bool ctrl_socket_open(ctrl_socket *ctrl, const char *local, const char *remote);
void ctrl_socket_close(ctrl_socket *ctrl);

// Sends `length` bytes of `request` and waits up to `timeout_ms` for the
// answer (again after each unsolicited event), with the socket non-blocking
// meanwhile. The answer is stored NUL-terminated (cut to `size` - 1 bytes).
// Returns its length, CTRL_SOCKET_SEND_FAILED or CTRL_SOCKET_TIMEOUT.
inline constexpr ssize_t CTRL_SOCKET_SEND_FAILED = -1;
inline constexpr ssize_t CTRL_SOCKET_TIMEOUT = -2;
ssize_t ctrl_socket_request(ctrl_socket *ctrl, const void *request, size_t length, char *reply,
                            size_t size, int timeout_ms);
