// Netlink request helpers: raw AF_NETLINK sockets, dump requests, receive
// loops with a callback per message, route attribute tables.
#include "netlink.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "logging.h"

LOG_CONTEXT(LIB_UTILS);

namespace {

// Used for both SO_SNDBUF and SO_RCVBUF. RECEIVE_BUFFER bounds one datagram, and a longer one
// fails in receive_datagram through MSG_TRUNC.
constexpr int SOCKET_BUFFER = 32768;
constexpr size_t RECEIVE_BUFFER = 32768;

// NEXT goes on to the following message, DONE ends netlink_receive with 0, and STOP returns the
// value stored in *result.
enum message_result { MESSAGE_NEXT, MESSAGE_DONE, MESSAGE_STOP };

// Handles one received message; sets *result on a stop.
message_result handle_message(netlink_handle *nl, const sockaddr_nl *who, nlmsghdr *msg, bool once,
                              netlink_callback callback, void *arg, int *result) {
  // Outside `once` mode, only replies carrying this socket's port id (read back by getsockname in
  // netlink_open) and the sequence of the last request are handled; in `once` mode every message
  // is.
  if (!once && (msg->nlmsg_pid != nl->local.nl_pid || msg->nlmsg_seq != nl->dump))
    return MESSAGE_NEXT;  // not an answer to our request
  if (msg->nlmsg_type == NLMSG_DONE) return MESSAGE_DONE;
  // Any NLMSG_ERROR stops the receive with -1 after logging, including one whose code is 0.
  if (msg->nlmsg_type == NLMSG_ERROR) {
    log_error("%s\n", netlink_error_text(msg).c_str());
    *result = -1;
    return MESSAGE_STOP;
  }
  // Without a callback, messages are only consumed; a callback result of zero or above continues.
  int rc = callback ? callback(who, msg, arg) : 0;
  if (rc < 0) {
    *result = rc;
    return MESSAGE_STOP;
  }
  return MESSAGE_NEXT;
}

// Receives one datagram into `buf`; the length, or -1 after logging.
ssize_t receive_datagram(netlink_handle *nl, char *buf, sockaddr_nl *who) {
  for (;;) {
    iovec iov = {buf, RECEIVE_BUFFER};
    msghdr msg = {};
    msg.msg_name = who;
    msg.msg_namelen = sizeof(*who);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    ssize_t length = recvmsg(nl->fd, &msg, 0);
    if (length < 0) {
      if (errno == EINTR) continue;
      log_error("recvmsg() failed: %s (%d)\n", std::strerror(errno), errno);
      return -1;
    }
    if (length == 0) {
      log_error("EOF on netlink, %s\n", std::strerror(errno));
      return -1;
    }
    // MSG_TRUNC means the datagram did not fit in RECEIVE_BUFFER bytes. The rest is lost, so the
    // receive fails rather than parse a partial message.
    if (msg.msg_flags & MSG_TRUNC) {
      log_error("truncated message ?\n");
      return -1;
    }
    return length;
  }
}

}  // namespace

void netlink_open(netlink_handle *nl, int protocol, uint32_t groups) {
  // Zeroing leaves nl_pid at 0, so bind lets the kernel pick the port id. getsockname then reads
  // that id back for the reply filter in handle_message.
  std::memset(nl, 0, sizeof(*nl));
  nl->fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, protocol);
  if (nl->fd < 0) fatal("Failed to create netlink socket: %s\n", std::strerror(errno));
  int size = SOCKET_BUFFER;
  if (setsockopt(nl->fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size)) < 0)
    fatal("can't change SO_SNDBUF, %s\n", std::strerror(errno));
  if (setsockopt(nl->fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size)) < 0)
    fatal("can't change SO_RCVBUF, %s\n", std::strerror(errno));
  nl->local.nl_family = AF_NETLINK;
  nl->local.nl_groups = groups;
  if (bind(nl->fd, reinterpret_cast<sockaddr *>(&nl->local), sizeof(nl->local)) < 0)
    fatal("Failed to bind netlink socket: %s\n", std::strerror(errno));
  socklen_t length = sizeof(nl->local);
  if (getsockname(nl->fd, reinterpret_cast<sockaddr *>(&nl->local), &length) < 0)
    fatal("can't getsockname(), %s\n", std::strerror(errno));
  if (length != sizeof(nl->local) || nl->local.nl_family != AF_NETLINK) fatal("whatever ...\n");
  nl->seq = (uint32_t)time(nullptr);
}

void netlink_close(netlink_handle *nl) {
  if (nl->fd >= 0) close(nl->fd);
  nl->fd = -1;
}

int netlink_send(netlink_handle *nl, nlmsghdr *request) {
  // The sequence is kept in `dump` because handle_message accepts only replies that carry it, so a
  // later send makes replies to earlier requests ignored.
  request->nlmsg_seq = ++nl->seq;
  request->nlmsg_pid = 0;
  nl->dump = request->nlmsg_seq;
  sockaddr_nl kernel = {};
  kernel.nl_family = AF_NETLINK;
  ssize_t sent;
  do {
    sent = sendto(nl->fd, request, request->nlmsg_len, 0, reinterpret_cast<sockaddr *>(&kernel),
                  sizeof(kernel));
  } while (sent < 0 && errno == EINTR);
  if (sent != (ssize_t)request->nlmsg_len) {
    log_error("cannot send netlink request, %s\n", std::strerror(sent < 0 ? errno : EMSGSIZE));
    return -1;
  }
  return 0;
}

int netlink_request_dump(netlink_handle *nl, int family, int type) {
  struct {
    nlmsghdr header;
    rtgenmsg body;
    // rtgenmsg is one byte, and the pad rounds the body up to NLMSG_ALIGN, so nlmsg_len is 16 + 1
    // + 3 = 20.
    char pad[NLMSG_ALIGN(sizeof(rtgenmsg)) - sizeof(rtgenmsg)];
  } request = {};
  request.header.nlmsg_len = sizeof(request);
  request.header.nlmsg_type = (uint16_t)type;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.body.rtgen_family = (unsigned char)family;
  return netlink_send(nl, &request.header);
}

bool netlink_next_message(byte_reader *datagram, const nlmsghdr **message) {
  // The length is read through a copy so that `datagram` does not move when the check fails.
  // Example: a message of length 18 with 18 bytes left is accepted; NLMSG_ALIGN gives 20, and
  // skip_at_most moves only the 18 bytes that exist.
  byte_reader header = *datagram;
  uint32_t length = 0;
  if (!reader_get_ne32(&header, &length) || length < sizeof(nlmsghdr) || length > reader_left(datagram))
    return false;
  *message = reinterpret_cast<const nlmsghdr *>(datagram->data + datagram->pos);
  reader_skip_at_most(datagram, NLMSG_ALIGN(length));
  return true;
}

std::string netlink_error_text(const nlmsghdr *message) {
  nlmsgerr error = {};
  byte_reader rest = {};
  if (!netlink_message_body(message, &error, sizeof error, &rest)) return "netlink error message truncated.";
  if (error.error == 0) return "netlink communication error ...";
  // A code from the wire may be INT_MIN, whose negation has no int.
  long long code = -static_cast<long long>(error.error);
  // Example: a wire code of -2 gives 2 and the text "netlink error (2), " followed by strerror(2).
  const char *reason = code <= INT_MAX ? std::strerror(static_cast<int>(code)) : "Unknown error";
  char text[128];
  snprintf(text, sizeof text, "netlink error (%lld), %s", code, reason);
  return text;
}

bool netlink_message_body(const nlmsghdr *message, void *header, size_t size, byte_reader *attributes) {
  // The reader is bounded by nlmsg_len, so neither the fixed part nor the attributes reach past
  // the message. Example: a 1-byte rtgenmsg is followed by 3 padding bytes, which are skipped only
  // as far as the message goes.
  byte_reader r = reader_of(reinterpret_cast<const uint8_t *>(message), message->nlmsg_len);
  const uint8_t *fixed = nullptr;
  if (!reader_skip(&r, NLMSG_HDRLEN) || !reader_get_bytes(&r, size, &fixed)) return false;
  std::memcpy(header, fixed, size);
  reader_skip_at_most(&r, NLMSG_ALIGN(size) - size);
  return reader_get_reader(&r, reader_left(&r), attributes);
}

int netlink_receive(netlink_handle *nl, netlink_callback callback, void *arg, bool once) {
  // Aligned for nlmsghdr because messages are read in place through casts into this buffer.
  alignas(nlmsghdr) char buf[RECEIVE_BUFFER];
  for (;;) {
    sockaddr_nl who = {};
    ssize_t length = receive_datagram(nl, buf, &who);
    if (length < 0) return -1;
    byte_reader datagram = reader_of(reinterpret_cast<const uint8_t *>(buf), size_t(length));
    const nlmsghdr *msg = nullptr;
    int result = 0;
    while (netlink_next_message(&datagram, &msg)) {
      message_result what =
          handle_message(nl, &who, const_cast<nlmsghdr *>(msg), once, callback, arg, &result);
      if (what == MESSAGE_STOP) return result;
      if (what == MESSAGE_DONE) return 0;
    }
    if (reader_left(&datagram) != 0) {
      log_error("netlink packet remains %d bytes, not parsed.\n", (int)reader_left(&datagram));
      return -1;
    }
    // In `once` mode one datagram is handled, even when no NLMSG_DONE arrived.
    if (once) return 0;
  }
}

int netlink_parse_rtattr(netlink_attr table[], int max, byte_reader r) {
  // `table` needs max + 1 slots, since index `max` itself is cleared and filled.
  for (int i = 0; i <= max; i++) table[i] = {};
  uint16_t length = 0, type = 0;
  for (;;) {
    byte_reader header = r;
    // Parsing stops at the first header that is cut short, that claims fewer than its own 4 bytes,
    // or that claims more than is left.
    if (!reader_get_ne16(&header, &length) || !reader_get_ne16(&header, &type) || length < sizeof(rtattr) ||
        length > reader_left(&r))
      break;
    byte_reader attribute = {};
    reader_skip(&r, sizeof(rtattr));
    // Example: a length of 6 gives a 2-byte payload and 2 padding bytes, so the next attribute
    // starts 8 bytes on.
    reader_get_reader(&r, length - sizeof(rtattr), &attribute);
    // NLA_TYPE_MASK drops the nested and byte-order flag bits, and only the first attribute of
    // each type is kept.
    int index = type & NLA_TYPE_MASK;
    if (index <= max && !table[index].present) table[index] = {true, attribute};
    // The kernel takes a last attribute whose padding is cut short.
    reader_skip_at_most(&r, RTA_ALIGN(length) - length);
  }
  if (reader_left(&r) != 0) {
    // Only a length field that lies within the block is read.
    byte_reader header = r;
    if (!reader_get_ne16(&header, &length)) length = 0;
    log_error("!!!Deficit %d, nla_len=%d\n", (int)reader_left(&r), (int)length);
  }
  return 0;
}

int netlink_add_attr(nlmsghdr *msg, size_t maxlen, int type, const void *data, size_t length) {
  size_t attr_length = RTA_LENGTH(length);
  // Example: nlmsg_len 20 and 6 data bytes give attr_length RTA_LENGTH(6) = 10, aligned to 12, so
  // needed = 32 and nlmsg_len becomes 32 with the padding included.
  size_t needed = NLMSG_ALIGN(msg->nlmsg_len) + RTA_ALIGN(attr_length);
  // rta_len is 16 bits, so a longer attribute is refused even when the buffer could hold it.
  if (needed > maxlen || attr_length > UINT16_MAX) {
    size_t excess = needed > maxlen ? needed - maxlen : attr_length - UINT16_MAX;
    log_error("buffer overflow, a %d bytes too much.\n", (int)excess);
    return -1;
  }
  rtattr *rta = reinterpret_cast<rtattr *>(reinterpret_cast<char *>(msg) + NLMSG_ALIGN(msg->nlmsg_len));
  rta->rta_type = (unsigned short)type;
  rta->rta_len = (unsigned short)attr_length;
  if (length > 0) std::memcpy(RTA_DATA(rta), data, length);
  msg->nlmsg_len = (uint32_t)needed;
  return 0;
}
