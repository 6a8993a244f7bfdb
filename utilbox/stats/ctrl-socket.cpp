/*
 * Implements the control-socket client of the header. ctrl_socket_open builds both Unix addresses,
 * binds a datagram socket to the local name and connects it to the daemon. ctrl_socket_request
 * sends one datagram and polls for the reply against a monotonic deadline. ctrl_socket_close
 * releases the descriptor and the local socket file. The `local` field links open and close: it is
 * filled in before bind, so a failed bind or connect still has its file removed by close.
 */
#include "ctrl-socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "logging.h"

LOG_CONTEXT(STATS_WIRELESS_GENERIC);

namespace {

bool ctrl_address(const char *path, sockaddr_un *address) {
  *address = {};
  address->sun_family = AF_UNIX;
  // The path needs room for its terminating NUL in sun_path, so a name that fills sun_path exactly
  // is refused.
  if (std::strlen(path) >= sizeof address->sun_path) return false;
  std::strcpy(address->sun_path, path);
  return true;
}

long ctrl_now_ms(void) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Uses the monotonic clock so that deadlines are not moved by changes to the wall clock.
  return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

// Waits until the socket is readable or `deadline` passes, again after
// interruptions. True when readable.
bool ctrl_wait(int fd, long deadline) {
  for (;;) {
    long left = deadline - ctrl_now_ms();
    // A deadline that has passed still polls once with a zero timeout, so a datagram already
    // queued is reported.
    if (left < 0) left = 0;
    pollfd p = {fd, POLLIN, 0};
    int ready = poll(&p, 1, (int)left);
    if (ready > 0) return true;
    // Only EINTR retries, with the time left recomputed from the same deadline.
    if (ready == 0 || errno != EINTR) return false;
  }
}

}  // namespace

bool ctrl_socket_open(ctrl_socket *ctrl, const char *local, const char *remote) {
  sockaddr_un own, peer;
  if (!ctrl_address(local, &own) || !ctrl_address(remote, &peer)) {
    log_error("control socket path too long: %s or %s\n", local, remote);
    return false;
  }
  ctrl->fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (ctrl->fd < 0) {
    log_error("socket() failed: %s\n", std::strerror(errno));
    return false;
  }
  // Recorded before bind so that ctrl_socket_close on failure removes whatever file bind created.
  std::strcpy(ctrl->local, local);
  unlink(local);
  if (bind(ctrl->fd, reinterpret_cast<sockaddr *>(&own), sizeof own) != 0 ||
      connect(ctrl->fd, reinterpret_cast<sockaddr *>(&peer), sizeof peer) != 0) {
    log_debug("cannot reach %s from %s: %s\n", remote, local, std::strerror(errno));
    ctrl_socket_close(ctrl);
    return false;
  }
  return true;
}

void ctrl_socket_close(ctrl_socket *ctrl) {
  if (ctrl->fd >= 0) close(ctrl->fd);
  if (ctrl->local[0] != '\0') unlink(ctrl->local);
  ctrl->fd = -1;
  ctrl->local[0] = '\0';
}

ssize_t ctrl_socket_request(ctrl_socket *ctrl, const void *request, size_t length, char *reply,
                            size_t size, int timeout_ms) {
  if (send(ctrl->fd, request, length, 0) != (ssize_t)length) return CTRL_SOCKET_SEND_FAILED;
  int flags = fcntl(ctrl->fd, F_GETFL);
  fcntl(ctrl->fd, F_SETFL, flags | O_NONBLOCK);
  ssize_t result = CTRL_SOCKET_TIMEOUT;
  // The deadline is computed afresh on each pass, so each skipped event or retried receive grants
  // another full timeout_ms.
  while (ctrl_wait(ctrl->fd, ctrl_now_ms() + timeout_ms)) {
    // One byte of `reply` is kept for the NUL written below; a longer datagram is cut.
    ssize_t got = recv(ctrl->fd, reply, size - 1, 0);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    // Any other receive error ends the wait, and the result stays CTRL_SOCKET_TIMEOUT.
    if (got < 0) break;
    reply[got] = '\0';
    if (got > 0 && reply[0] == '<') continue;  // an event, not our answer
    result = got;
    break;
  }
  // Restores the original flags, so later uses of the socket block as before.
  fcntl(ctrl->fd, F_SETFL, flags);
  return result;
}
