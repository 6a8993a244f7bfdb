// Preload shim: a program's generic netlink sockets become connections to
// the simulated radio driver.
//
// With TVX_NL80211_SIM naming the simulator's socket, socket(AF_NETLINK,
// SOCK_RAW, NETLINK_GENERIC) returns an AF_UNIX SOCK_SEQPACKET socket
// connected there (failing as the connect fails). On such a socket:
// - bind keeps the port asked for (or the pid); getsockname answers it as a
//   12-byte sockaddr_nl;
// - setsockopt SOL_NETLINK NETLINK_ADD_MEMBERSHIP/DROP_MEMBERSHIP is sent to
//   the simulator as a message of type 0xFFF0 (u32 group, u32 join); other
//   SOL_NETLINK options are accepted and ignored;
// - sendmsg/sendto drop the netlink address (the socket is connected) and
//   never raise SIGPIPE;
// - recvmsg fills in the kernel's sockaddr_nl, and a closed simulator reads
//   as ECONNRESET rather than as an empty message.
// Every other socket, and every call on other descriptors, passes through.
// poll, fcntl, read and write work on the Unix socket as they are.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int TVX_MAX_FDS = 65536;
constexpr uint16_t TVX_SHIM_MEMBERSHIP = 0xFFF0;
constexpr uint64_t TVX_OURS = 1ull << 32;

// Per descriptor: TVX_OURS | port, or 0 for descriptors not ours.
std::atomic<uint64_t> g_sockets[TVX_MAX_FDS];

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
  if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
      fd >= TVX_MAX_FDS) {
    int saved = errno;
    close(fd);
    errno = fd >= TVX_MAX_FDS ? EMFILE : saved;
    return -1;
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
  if (!ours(a_fd, &port) || a_level != SOL_NETLINK)
    return realSetsockopt(a_fd, a_level, a_name, a_value, a_length);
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
  return send(a_fd, &message, sizeof message, MSG_NOSIGNAL) == sizeof message ? 0 : -1;
}

ssize_t sendmsg(int a_fd, const msghdr *a_message, int a_flags) {
  static auto realSendmsg = real<ssize_t (*)(int, const msghdr *, int)>("sendmsg");
  if (!ours(a_fd)) return realSendmsg(a_fd, a_message, a_flags);
  msghdr connected = *a_message;
  connected.msg_name = nullptr;
  connected.msg_namelen = 0;
  return realSendmsg(a_fd, &connected, a_flags | MSG_NOSIGNAL);
}

ssize_t sendto(int a_fd, const void *a_data, size_t a_length, int a_flags, const sockaddr *a_to,
               socklen_t a_toLength) {
  static auto realSendto =
      real<ssize_t (*)(int, const void *, size_t, int, const sockaddr *, socklen_t)>("sendto");
  if (!ours(a_fd)) return realSendto(a_fd, a_data, a_length, a_flags, a_to, a_toLength);
  return realSendto(a_fd, a_data, a_length, a_flags | MSG_NOSIGNAL, nullptr, 0);
}

ssize_t recvmsg(int a_fd, msghdr *a_message, int a_flags) {
  static auto realRecvmsg = real<ssize_t (*)(int, msghdr *, int)>("recvmsg");
  if (!ours(a_fd)) return realRecvmsg(a_fd, a_message, a_flags);
  void *name = a_message->msg_name;
  socklen_t nameLength = a_message->msg_namelen;
  a_message->msg_name = nullptr;
  a_message->msg_namelen = 0;
  ssize_t got = realRecvmsg(a_fd, a_message, a_flags);
  a_message->msg_name = name;
  a_message->msg_namelen = nameLength;
  if (got == 0) {
    errno = ECONNRESET;
    return -1;
  }
  if (got > 0) fillKernelAddress(a_message);
  return got;
}

int close(int a_fd) {
  static auto realClose = real<int (*)(int)>("close");
  if (a_fd >= 0 && a_fd < TVX_MAX_FDS) g_sockets[a_fd].store(0);
  return realClose(a_fd);
}

}  // extern "C"
