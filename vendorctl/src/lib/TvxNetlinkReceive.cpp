#include "TvxNetlinkReceive.h"

#include <cerrno>
#include <linux/sock_diag.h>
#include <netlink/handlers.h>
#include <netlink/netlink.h>
#include <netlink/socket.h>
#include <poll.h>
#include <sys/socket.h>

namespace {

// What the last nl_recv of this thread saw: libnl folds ENOBUFS and ENOMEM
// into one code, the errno tells them apart.
thread_local int t_recvErrno = 0;
thread_local bool t_endOfFile = false;

int recordingRecv(nl_sock *a_sock, sockaddr_nl *a_from, unsigned char **a_buffer, ucred **a_credentials) {
  errno = 0;
  int got = nl_recv(a_sock, a_from, a_buffer, a_credentials);
  t_recvErrno = got < 0 ? errno : 0;
  t_endOfFile = got == 0;
  return got;
}

TvxReceiveOutcome outcomeOf(int a_errno) {
  switch (a_errno) {
    case EAGAIN:
    case EINTR: return TvxReceiveOutcome::Idle;
    case ENOBUFS: return TvxReceiveOutcome::Overrun;
    case ENOMEM: return TvxReceiveOutcome::Transient;
    default: return TvxReceiveOutcome::Dead;
  }
}

}  // namespace

STvxReceiveResult TvxNetlinkReceive(nl_sock *a_sock, nl_cb *a_cb) {
  nl_cb_overwrite_recv(a_cb, recordingRecv);
  STvxReceiveResult result;
  for (;;) {
    t_recvErrno = 0;
    t_endOfFile = false;
    int received = nl_recvmsgs_report(a_sock, a_cb);
    if (received > 0) {
      result.outcome = TvxReceiveOutcome::Received;
      continue;
    }
    if (received == 0) {
      // libnl reads an end of file as "nothing more".
      if (t_endOfFile) return {TvxReceiveOutcome::Dead, 0, 0};
      return result;
    }
    if (t_recvErrno == 0) return {TvxReceiveOutcome::Transient, received, 0};  // a message libnl refused
    TvxReceiveOutcome outcome = outcomeOf(t_recvErrno);
    if (outcome == TvxReceiveOutcome::Idle) return result;
    return {outcome, received, t_recvErrno};
  }
}

STvxReceiveResult TvxNetlinkPollReceive(nl_sock *a_sock, nl_cb *a_cb, int a_timeoutMs) {
  pollfd fd{nl_socket_get_fd(a_sock), POLLIN, 0};
  int ready = poll(&fd, 1, a_timeoutMs);
  if (ready == 0 || (ready < 0 && errno == EINTR)) return {};
  if (ready < 0) return {outcomeOf(errno), 0, errno};
  if (fd.revents & POLLNVAL) return {TvxReceiveOutcome::Dead, 0, EBADF};
  // POLLERR (an overrun pending) and POLLHUP are told by the receive itself.
  return TvxNetlinkReceive(a_sock, a_cb);
}

bool TvxNetlinkDrops(nl_sock *a_sock, uint32_t &a_drops) {
  uint32_t memory[SK_MEMINFO_VARS] = {};
  socklen_t length = sizeof memory;
  if (getsockopt(nl_socket_get_fd(a_sock), SOL_SOCKET, SO_MEMINFO, memory, &length) != 0 ||
      length <= SK_MEMINFO_DROPS * sizeof memory[0])
    return false;
  a_drops = memory[SK_MEMINFO_DROPS];
  return true;
}

int TvxNetlinkRaiseReceiveBuffer(nl_sock *a_sock) {
  int fd = nl_socket_get_fd(a_sock);
  int size = 0;
  socklen_t length = sizeof size;
  getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &length);
  // The kernel doubles what it is given, and reports the doubled size.
  int wanted = size < TVX_MAX_RECEIVE_BUFFER / 2 ? size : TVX_MAX_RECEIVE_BUFFER / 2;
  if (wanted > 0 && setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &wanted, sizeof wanted) != 0)
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &wanted, sizeof wanted);
  length = sizeof size;
  getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &length);
  return size;
}
