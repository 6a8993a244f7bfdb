// Preload shim: a program's generic netlink sockets become connections to
// the simulated radio driver.
//
// With TVX_NL80211_SIM naming the simulator's socket, socket(AF_NETLINK,
// SOCK_RAW, NETLINK_GENERIC) returns an AF_UNIX SOCK_SEQPACKET socket
// connected there (failing as the connect fails), whose first message hands
// the driver the socket's shared page (TvxSimShimShared.h). On such a socket:
// - bind keeps the port asked for (or the pid); getsockname answers it as a
//   12-byte sockaddr_nl;
// - setsockopt SOL_NETLINK NETLINK_ADD_MEMBERSHIP/DROP_MEMBERSHIP is sent to
//   the simulator as a message of type 0xFFF0 (u32 group, u32 join); other
//   SOL_NETLINK options are accepted and ignored;
// - SO_RCVBUF and SO_RCVBUFFORCE set the receive buffer in the shared page
//   as the kernel would (doubled, SO_RCVBUF capped by net.core.rmem_max,
//   SO_RCVBUFFORCE for root only); getsockopt SO_RCVBUF answers it and
//   SO_MEMINFO carries it and the drop count;
// - sendmsg/sendto drop the netlink address (the socket is connected) and
//   never raise SIGPIPE;
// - recvmsg first reports a pending socket error (ENOBUFS after an overrun)
//   once, then fills in the kernel's sockaddr_nl.
//
// A netlink socket never hangs up and never reads an end of file: the
// kernel answers every request. When the driver is gone (it ended, or closed
// the connection), the socket therefore becomes what a netlink socket shows
// on a machine whose driver was removed: it stays open and quiet (no more
// events), and every request still unanswered or sent later is refused with
// -ENODEV, as nl80211 refuses a command for an interface that is gone. The
// descriptor is swapped in place for one end of a socket pair whose other
// end the shim keeps and writes those answers to.
//
// Every other socket, and every call on other descriptors, passes through.
// poll, fcntl, read and write work on the Unix socket as they are.
#include "../TvxSimShimShared.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <map>
#include <mutex>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int TVX_MAX_FDS = 65536;
constexpr uint16_t TVX_SHIM_MEMBERSHIP = 0xFFF0;
constexpr uint64_t TVX_OURS = 1ull << 32;

// Per descriptor: TVX_OURS | port, or 0 for descriptors not ours.
std::atomic<uint64_t> g_sockets[TVX_MAX_FDS];

// The rest of a socket's state, for descriptors of g_sockets.
struct Connection {
  STvxSimShimShared *shared = nullptr;
  nlmsghdr request{};     // the last request sent
  bool answered = true;   // whether its final answer arrived
  int orphanPeer = -1;    // the driver is gone: the end that answers -ENODEV
};
std::mutex g_mutex;
std::map<int, Connection> g_connections;

template <typename F>
F real(const char *a_name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, a_name));
}

bool ours(int a_fd, uint32_t *a_port = nullptr) {
  if (a_fd < 0 || a_fd >= TVX_MAX_FDS) return false;
  uint64_t entry = g_sockets[a_fd].load();
  if (a_port != nullptr) *a_port = static_cast<uint32_t>(entry);
  return (entry & TVX_OURS) != 0;
}

uint32_t procValue(const char *a_path, uint32_t a_default) {
  FILE *file = fopen(a_path, "re");
  if (file == nullptr) return a_default;
  unsigned long value = a_default;
  if (fscanf(file, "%lu", &value) != 1) value = a_default;
  fclose(file);
  return static_cast<uint32_t>(value);
}

// The shared page, handed to the driver with the first message.
STvxSimShimShared *shareWithDriver(int a_fd) {
  static auto realSendmsg = real<ssize_t (*)(int, const msghdr *, int)>("sendmsg");
  int memory = memfd_create("tvx-nl-socket", MFD_CLOEXEC);
  if (memory < 0 || ftruncate(memory, sizeof(STvxSimShimShared)) != 0) {
    if (memory >= 0) close(memory);
    return nullptr;
  }
  void *page = mmap(nullptr, sizeof(STvxSimShimShared), PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0);
  if (page == MAP_FAILED) {
    close(memory);
    return nullptr;
  }
  auto *shared = static_cast<STvxSimShimShared *>(page);
  shared->rcvbuf = procValue("/proc/sys/net/core/rmem_default", TVX_SIM_DEFAULT_RCVBUF);
  nlmsghdr header{sizeof(nlmsghdr), TVX_SIM_SHIM_SHARED, 0, 0, 0};
  iovec data{&header, sizeof header};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr *rights = CMSG_FIRSTHDR(&message);
  rights->cmsg_level = SOL_SOCKET;
  rights->cmsg_type = SCM_RIGHTS;
  rights->cmsg_len = CMSG_LEN(sizeof(int));
  memcpy(CMSG_DATA(rights), &memory, sizeof memory);
  ssize_t sent = realSendmsg(a_fd, &message, MSG_NOSIGNAL);
  close(memory);
  if (sent != sizeof header) {
    munmap(page, sizeof(STvxSimShimShared));
    return nullptr;
  }
  return shared;
}

int connectToSimulator(int a_type, const char *a_path) {
  static auto realSocket = real<int (*)(int, int, int)>("socket");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (strlen(a_path) >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  strcpy(address.sun_path, a_path);
  int fd = realSocket(AF_UNIX, SOCK_SEQPACKET | (a_type & (SOCK_CLOEXEC | SOCK_NONBLOCK)), 0);
  if (fd < 0) return -1;
  STvxSimShimShared *shared = nullptr;
  if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || fd >= TVX_MAX_FDS ||
      (shared = shareWithDriver(fd)) == nullptr) {
    int saved = errno;
    close(fd);
    errno = fd >= TVX_MAX_FDS ? EMFILE : saved != 0 ? saved : ECONNREFUSED;
    return -1;
  }
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_connections[fd] = Connection{shared};
  }
  g_sockets[fd].store(TVX_OURS | static_cast<uint32_t>(getpid()));
  return fd;
}

void fillKernelAddress(msghdr *a_message) {
  if (a_message->msg_name == nullptr || a_message->msg_namelen < sizeof(sockaddr_nl)) return;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  memcpy(a_message->msg_name, &kernel, sizeof kernel);
  a_message->msg_namelen = sizeof kernel;
}

// The kernel's refusal of a request (the header alone: NLM_F_CAPPED).
void refuse(int a_peer, const nlmsghdr &a_request) {
  struct {
    nlmsghdr header;
    nlmsgerr error;
  } answer{{sizeof answer, NLMSG_ERROR, NLM_F_CAPPED, a_request.nlmsg_seq, a_request.nlmsg_pid},
           {-ENODEV, a_request}};
  ssize_t written = send(a_peer, &answer, sizeof answer, MSG_NOSIGNAL | MSG_DONTWAIT);
  (void)written;
}

// The driver is gone: the descriptor becomes a quiet socket whose requests
// are refused; one still waiting for its answer is refused now.
void orphan(int a_fd) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Connection &connection = g_connections[a_fd];
  if (connection.orphanPeer >= 0) return;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return;
  int statusFlags = fcntl(a_fd, F_GETFL);
  int descriptorFlags = fcntl(a_fd, F_GETFD);
  dup2(pair[0], a_fd);
  fcntl(a_fd, F_SETFL, statusFlags);
  fcntl(a_fd, F_SETFD, descriptorFlags);
  static auto realClose = real<int (*)(int)>("close");
  realClose(pair[0]);
  connection.orphanPeer = pair[1];
  if (!connection.answered) refuse(pair[1], connection.request);
  connection.answered = true;
}

int orphanPeer(int a_fd) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto found = g_connections.find(a_fd);
  return found == g_connections.end() ? -1 : found->second.orphanPeer;
}

STvxSimShimShared *sharedOf(int a_fd) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto found = g_connections.find(a_fd);
  return found == g_connections.end() ? nullptr : found->second.shared;
}

// Walks the netlink messages of a datagram.
template <typename F>
void forEachMessage(const uint8_t *a_data, size_t a_length, F a_visit) {
  size_t offset = 0;
  while (a_length - offset >= sizeof(nlmsghdr)) {
    nlmsghdr header;
    memcpy(&header, a_data + offset, sizeof header);
    if (header.nlmsg_len < sizeof header || header.nlmsg_len > a_length - offset) break;
    a_visit(header);
    offset += NLMSG_ALIGN(header.nlmsg_len);
  }
}

std::vector<uint8_t> gather(const msghdr *a_message, size_t a_limit) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < a_message->msg_iovlen && bytes.size() < a_limit; ++i) {
    const auto *base = static_cast<const uint8_t *>(a_message->msg_iov[i].iov_base);
    size_t take = std::min(a_message->msg_iov[i].iov_len, a_limit - bytes.size());
    bytes.insert(bytes.end(), base, base + take);
  }
  return bytes;
}

// Keeps the last request and whether its final answer (ACK, error, end of
// dump) came, so that a driver that goes away in between can be answered
// for.
void noteSent(int a_fd, const std::vector<uint8_t> &a_bytes) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Connection &connection = g_connections[a_fd];
  forEachMessage(a_bytes.data(), a_bytes.size(), [&](const nlmsghdr &a_header) {
    if (!(a_header.nlmsg_flags & NLM_F_REQUEST)) return;
    connection.request = a_header;
    connection.answered = false;
  });
}

void noteReceived(int a_fd, const msghdr *a_message, size_t a_length) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Connection &connection = g_connections[a_fd];
  if (connection.answered) return;  // events, and the parts of a dump
  std::vector<uint8_t> bytes = gather(a_message, a_length);
  forEachMessage(bytes.data(), bytes.size(), [&](const nlmsghdr &a_header) {
    if ((a_header.nlmsg_type == NLMSG_ERROR || a_header.nlmsg_type == NLMSG_DONE) &&
        a_header.nlmsg_seq == connection.request.nlmsg_seq)
      connection.answered = true;
  });
}

// A send on a socket whose driver is gone: each request is refused.
ssize_t sendToOrphan(int a_peer, const msghdr *a_message) {
  std::vector<uint8_t> bytes = gather(a_message, SIZE_MAX);
  forEachMessage(bytes.data(), bytes.size(), [&](const nlmsghdr &a_header) {
    if ((a_header.nlmsg_flags & NLM_F_REQUEST) && a_header.nlmsg_type != TVX_SHIM_MEMBERSHIP) refuse(a_peer, a_header);
  });
  return static_cast<ssize_t>(bytes.size());
}

bool driverGone(int a_error) { return a_error == EPIPE || a_error == ECONNRESET || a_error == ENOTCONN; }

ssize_t sendConnected(int a_fd, const msghdr *a_message, int a_flags) {
  static auto realSendmsg = real<ssize_t (*)(int, const msghdr *, int)>("sendmsg");
  int peer = orphanPeer(a_fd);
  if (peer < 0) {
    msghdr connected = *a_message;
    connected.msg_name = nullptr;
    connected.msg_namelen = 0;
    ssize_t sent = realSendmsg(a_fd, &connected, a_flags | MSG_NOSIGNAL);
    if (sent >= 0) {
      noteSent(a_fd, gather(a_message, static_cast<size_t>(sent)));
      return sent;
    }
    if (!driverGone(errno)) return sent;
    orphan(a_fd);
    peer = orphanPeer(a_fd);
    if (peer < 0) return -1;
  }
  return sendToOrphan(peer, a_message);
}

// SO_RCVBUF as the kernel sets it.
int setReceiveBuffer(STvxSimShimShared &a_shared, int a_name, const void *a_value, socklen_t a_length) {
  int value = 0;
  if (a_value == nullptr || a_length < sizeof value) {
    errno = EINVAL;
    return -1;
  }
  memcpy(&value, a_value, sizeof value);
  if (a_name == SO_RCVBUFFORCE && geteuid() != 0) {
    errno = EPERM;
    return -1;
  }
  uint32_t wanted = value < 0 ? 0 : static_cast<uint32_t>(value);
  if (a_name == SO_RCVBUF) wanted = std::min(wanted, procValue("/proc/sys/net/core/rmem_max", TVX_SIM_DEFAULT_RCVBUF));
  wanted = std::min<uint32_t>(wanted, INT32_MAX / 2);
  a_shared.rcvbuf = std::max(wanted * 2, TVX_SIM_MIN_RCVBUF);
  return 0;
}

}  // namespace

extern "C" {

int socket(int a_domain, int a_type, int a_protocol) {
  static auto realSocket = real<int (*)(int, int, int)>("socket");
  const char *path = getenv("TVX_NL80211_SIM");
  if (a_domain == AF_NETLINK && a_protocol == NETLINK_GENERIC && path != nullptr && *path != '\0' &&
      (a_type & ~(SOCK_CLOEXEC | SOCK_NONBLOCK)) == SOCK_RAW)
    return connectToSimulator(a_type, path);
  return realSocket(a_domain, a_type, a_protocol);
}

int bind(int a_fd, const sockaddr *a_address, socklen_t a_length) {
  static auto realBind = real<int (*)(int, const sockaddr *, socklen_t)>("bind");
  if (!ours(a_fd)) return realBind(a_fd, a_address, a_length);
  if (a_address == nullptr || a_length < sizeof(sockaddr_nl)) {
    errno = EINVAL;
    return -1;
  }
  sockaddr_nl local;
  memcpy(&local, a_address, sizeof local);
  if (local.nl_pid != 0) g_sockets[a_fd].store(TVX_OURS | local.nl_pid);
  return 0;
}

int getsockname(int a_fd, sockaddr *a_address, socklen_t *a_length) {
  static auto realGetsockname = real<int (*)(int, sockaddr *, socklen_t *)>("getsockname");
  uint32_t port = 0;
  if (!ours(a_fd, &port)) return realGetsockname(a_fd, a_address, a_length);
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_pid = port;
  memcpy(a_address, &local, *a_length < sizeof local ? *a_length : sizeof local);
  *a_length = sizeof local;
  return 0;
}

int setsockopt(int a_fd, int a_level, int a_name, const void *a_value, socklen_t a_length) {
  static auto realSetsockopt = real<int (*)(int, int, int, const void *, socklen_t)>("setsockopt");
  uint32_t port = 0;
  if (!ours(a_fd, &port)) return realSetsockopt(a_fd, a_level, a_name, a_value, a_length);
  if (a_level == SOL_SOCKET && (a_name == SO_RCVBUF || a_name == SO_RCVBUFFORCE)) {
    STvxSimShimShared *shared = sharedOf(a_fd);
    return shared != nullptr ? setReceiveBuffer(*shared, a_name, a_value, a_length) : 0;
  }
  if (a_level != SOL_NETLINK) return realSetsockopt(a_fd, a_level, a_name, a_value, a_length);
  if (a_name != NETLINK_ADD_MEMBERSHIP && a_name != NETLINK_DROP_MEMBERSHIP) return 0;
  if (a_value == nullptr || a_length < sizeof(uint32_t)) {
    errno = EINVAL;
    return -1;
  }
  struct {
    nlmsghdr header;
    uint32_t group;
    uint32_t join;
  } message{{sizeof message, TVX_SHIM_MEMBERSHIP, 0, 0, port}, 0,
            a_name == NETLINK_ADD_MEMBERSHIP ? 1u : 0u};
  memcpy(&message.group, a_value, sizeof message.group);
  iovec data{&message, sizeof message};
  msghdr wrapped{};
  wrapped.msg_iov = &data;
  wrapped.msg_iovlen = 1;
  return sendConnected(a_fd, &wrapped, 0) == sizeof message ? 0 : -1;
}

int getsockopt(int a_fd, int a_level, int a_name, void *a_value, socklen_t *a_length) {
  static auto realGetsockopt = real<int (*)(int, int, int, void *, socklen_t *)>("getsockopt");
  STvxSimShimShared *shared = ours(a_fd) && a_level == SOL_SOCKET ? sharedOf(a_fd) : nullptr;
  if (shared != nullptr && a_name == SO_RCVBUF && a_value != nullptr && a_length != nullptr &&
      *a_length >= sizeof(int)) {
    int value = static_cast<int>(shared->rcvbuf.load());
    memcpy(a_value, &value, sizeof value);
    *a_length = sizeof value;
    return 0;
  }
  int result = realGetsockopt(a_fd, a_level, a_name, a_value, a_length);
  if (result == 0 && shared != nullptr && a_name == SO_MEMINFO) {
    auto *memory = static_cast<uint32_t *>(a_value);
    size_t count = *a_length / sizeof(uint32_t);
    if (count > SK_MEMINFO_RCVBUF) memory[SK_MEMINFO_RCVBUF] = shared->rcvbuf;
    if (count > SK_MEMINFO_DROPS) memory[SK_MEMINFO_DROPS] = shared->drops;
  }
  return result;
}

ssize_t sendmsg(int a_fd, const msghdr *a_message, int a_flags) {
  static auto realSendmsg = real<ssize_t (*)(int, const msghdr *, int)>("sendmsg");
  if (!ours(a_fd)) return realSendmsg(a_fd, a_message, a_flags);
  return sendConnected(a_fd, a_message, a_flags);
}

ssize_t sendto(int a_fd, const void *a_data, size_t a_length, int a_flags, const sockaddr *a_to,
               socklen_t a_toLength) {
  static auto realSendto =
      real<ssize_t (*)(int, const void *, size_t, int, const sockaddr *, socklen_t)>("sendto");
  if (!ours(a_fd)) return realSendto(a_fd, a_data, a_length, a_flags, a_to, a_toLength);
  iovec data{const_cast<void *>(a_data), a_length};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  return sendConnected(a_fd, &message, a_flags);
}

ssize_t recvmsg(int a_fd, msghdr *a_message, int a_flags) {
  static auto realRecvmsg = real<ssize_t (*)(int, msghdr *, int)>("recvmsg");
  if (!ours(a_fd)) return realRecvmsg(a_fd, a_message, a_flags);
  STvxSimShimShared *shared = sharedOf(a_fd);
  if (shared != nullptr) {
    uint32_t error = shared->error.exchange(0);
    if (error != 0) {
      errno = static_cast<int>(error);
      return -1;
    }
  }
  void *name = a_message->msg_name;
  socklen_t nameLength = a_message->msg_namelen;
  for (;;) {
    a_message->msg_name = nullptr;
    a_message->msg_namelen = 0;
    ssize_t got = realRecvmsg(a_fd, a_message, a_flags);
    a_message->msg_name = name;
    a_message->msg_namelen = nameLength;
    if (got > 0) {
      fillKernelAddress(a_message);
      if (!(a_flags & MSG_PEEK)) noteReceived(a_fd, a_message, static_cast<size_t>(got));
      return got;
    }
    if (got < 0 && !driverGone(errno)) return got;
    if (orphanPeer(a_fd) >= 0) return got;  // cannot happen: the pair's other end stays open
    orphan(a_fd);
    if (orphanPeer(a_fd) < 0) {
      errno = ECONNRESET;
      return -1;
    }
  }
}

int close(int a_fd) {
  static auto realClose = real<int (*)(int)>("close");
  if (ours(a_fd)) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto found = g_connections.find(a_fd);
    if (found != g_connections.end()) {
      if (found->second.orphanPeer >= 0) realClose(found->second.orphanPeer);
      if (found->second.shared != nullptr) munmap(found->second.shared, sizeof(STvxSimShimShared));
      g_connections.erase(found);
    }
  }
  if (a_fd >= 0 && a_fd < TVX_MAX_FDS) g_sockets[a_fd].store(0);
  return realClose(a_fd);
}

}  // extern "C"
