// Throughput of the vendor library against the simulated driver, in a
// private network namespace:
// - events: the driver multicasts N link status events; decoded = through
//   libnl, the event transport's validation and hex decoding, the dispatch
//   and a counting listener; raw = the same messages read from a socket
//   that joined "vendor", without any parsing;
// - commands: round trips of SetPowerMode through TvxManagedIface, next to
//   a hand-built NL80211_CMD_VENDOR request and its acknowledgement on a
//   plain socket. Both go through the same shim.
// Each figure is the best of three runs (the machine is shared). Prints the
// rates and the ratios (target: decoded events at least half the raw rate).
#include "TvxCommandIface.h"
#include "TvxDriverSimProcess.h"
#include "TvxVendorEventListener.h"
#include "TvxVendorLib.h"

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <net/if.h>
#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr unsigned TVX_EVENTS = 200000;
constexpr unsigned TVX_COMMANDS = 20000;
constexpr int TVX_RUNS = 3;
const char *const TVX_LINK_STATUS = "event id=22 payload=02A5C300097501080900000000";

double since(Clock::time_point a_start) { return std::chrono::duration<double>(Clock::now() - a_start).count(); }

class CountingListener : public TvxVendorEventListener {
public:
  void OnLinkStatus(std::unique_ptr<STvxVendorLinkStatus> a_status) override {
    if (a_status->txMcs == 8) ++count;
  }
  std::atomic<unsigned> count{0};
};

bool waitMembers(TvxDriverSimProcess &a_sim, long a_members) {
  return tvxWaitUntil([&] { return a_sim.counter("members") == a_members; });
}

// The driver sends the burst as the kernel would, without waiting for the
// reader: what a reader cannot keep up with is dropped. The burst is over
// when every event was either read or dropped.
bool burstOver(TvxDriverSimProcess &a_sim, unsigned a_read, long a_droppedBefore, long &a_dropped) {
  a_dropped = a_sim.counter("events_dropped") - a_droppedBefore;
  return a_read + a_dropped >= TVX_EVENTS;
}

double decodedEvents(TvxDriverSimProcess &a_sim, TvxVendorLib &a_lib) {
  TvxCommandIface *iface = a_lib.OpenInterface("tvx0");
  CountingListener listener;
  if (iface == nullptr || !waitMembers(a_sim, 1) || !iface->StartListening(&listener)) return 0;
  long before = a_sim.counter("events_dropped"), dropped = 0;
  auto start = Clock::now();
  a_sim.control(std::string(TVX_LINK_STATUS) + " count=" + std::to_string(TVX_EVENTS));
  bool done = tvxWaitUntil([&] { return burstOver(a_sim, listener.count, before, dropped); },
                           std::chrono::seconds(120));
  double rate = done ? listener.count / since(start) : 0;
  printf("decoded: %u of %u events read, %ld dropped by the driver\n", listener.count.load(), TVX_EVENTS, dropped);
  a_lib.CloseInterface(iface);
  return rate;
}

int vendorGroup() {
  nl_sock *sock = nl_socket_alloc();
  int group = sock != nullptr && genl_connect(sock) == 0 ? genl_ctrl_resolve_grp(sock, "nl80211", "vendor") : -1;
  if (sock != nullptr) nl_socket_free(sock);
  return group;
}

double rawEvents(TvxDriverSimProcess &a_sim) {
  int group = vendorGroup();
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_GENERIC);
  if (group < 0 || fd < 0 || setsockopt(fd, SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &group, sizeof group) != 0 ||
      !waitMembers(a_sim, 1))
    return 0;
  std::vector<uint8_t> buffer(70000);
  timeval wait{0, 200000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  long before = a_sim.counter("events_dropped"), dropped = 0;
  auto start = Clock::now();
  a_sim.control(std::string(TVX_LINK_STATUS) + " count=" + std::to_string(TVX_EVENTS));
  unsigned received = 0;
  for (;;) {
    ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
    if (got > 0) ++received;
    else if (got < 0 && errno == ENOBUFS) continue;
    else if (burstOver(a_sim, received, before, dropped)) break;
    else if (got == 0 || (errno != EAGAIN && errno != EINTR)) break;
  }
  double rate = received + dropped == TVX_EVENTS ? received / since(start) : 0;
  printf("raw: %u of %u events read, %ld dropped by the driver\n", received, TVX_EVENTS, dropped);
  close(fd);
  return rate;
}

double libraryCommands(TvxVendorLib &a_lib) {
  TvxCommandIface *iface = a_lib.OpenInterface("tvx0");
  if (iface == nullptr) return 0;
  auto start = Clock::now();
  unsigned done = 0;
  while (done < TVX_COMMANDS && iface->SetPowerMode(static_cast<uint8_t>(done & 1))) ++done;
  double rate = done == TVX_COMMANDS ? TVX_COMMANDS / since(start) : 0;
  a_lib.CloseInterface(iface);
  return rate;
}

// NL80211_CMD_VENDOR with the power mode command, as the library sends it.
std::vector<uint8_t> powerModeRequest(int a_family, uint32_t a_ifindex, uint32_t a_seq) {
  std::vector<uint8_t> message(NLMSG_HDRLEN + GENL_HDRLEN);
  auto put = [&message](uint16_t a_type, const void *a_data, size_t a_length) {
    nlattr header{static_cast<uint16_t>(NLA_HDRLEN + a_length), a_type};
    size_t at = message.size();
    message.resize(at + NLA_HDRLEN + NLA_ALIGN(a_length), 0);
    memcpy(message.data() + at, &header, sizeof header);
    memcpy(message.data() + at + NLA_HDRLEN, a_data, a_length);
  };
  uint32_t oui = 0x02a5c3, subcmd = 127;
  uint8_t data[9] = {1, 0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(a_seq & 1)};
  put(3, &a_ifindex, 4);
  put(195, &oui, 4);
  put(196, &subcmd, 4);
  put(197, data, sizeof data);
  nlmsghdr header{static_cast<uint32_t>(message.size()), static_cast<uint16_t>(a_family),
                  NLM_F_REQUEST | NLM_F_ACK, a_seq, static_cast<uint32_t>(getpid())};
  genlmsghdr genl{103, 0, 0};
  memcpy(message.data(), &header, sizeof header);
  memcpy(message.data() + NLMSG_HDRLEN, &genl, sizeof genl);
  return message;
}

double rawCommands() {
  nl_sock *sock = nl_socket_alloc();
  int family = sock != nullptr && genl_connect(sock) == 0 ? genl_ctrl_resolve(sock, "nl80211") : -1;
  if (sock != nullptr) nl_socket_free(sock);
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_GENERIC);
  if (family < 0 || fd < 0) return 0;
  uint32_t ifindex = if_nametoindex("tvx0");
  uint8_t answer[4096];
  auto start = Clock::now();
  unsigned done = 0;
  for (; done < TVX_COMMANDS; ++done) {
    std::vector<uint8_t> request = powerModeRequest(family, ifindex, done + 1);
    if (send(fd, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size())) break;
    nlmsgerr error{};
    if (recv(fd, answer, sizeof answer, 0) < static_cast<ssize_t>(NLMSG_HDRLEN + sizeof error)) break;
    memcpy(&error, answer + NLMSG_HDRLEN, sizeof error);
    if (error.error != 0) break;
  }
  close(fd);
  return done == TVX_COMMANDS ? TVX_COMMANDS / since(start) : 0;
}

}  // namespace

int main() {
  std::string error;
  TvxDriverSimProcess sim;
  if (!tvxDriverSimEnterNetns("tvx0", error) || !sim.start({"tvx0"}, {}, error)) {
    fprintf(stderr, "tvx_vendor_bench: %s\n", error.c_str());
    return 1;
  }
  TvxVendorLib lib;
  double decoded = 0, raw = 0, library = 0, plain = 0;
  for (int run = 0; run < TVX_RUNS; ++run) {
    decoded = std::max(decoded, decodedEvents(sim, lib));
    raw = std::max(raw, rawEvents(sim));
    library = std::max(library, libraryCommands(lib));
    plain = std::max(plain, rawCommands());
  }
  printf("events, %u link status events multicast by the simulated driver (best of %d):\n", TVX_EVENTS,
         TVX_RUNS);
  printf("  decoded (libnl, validation, hex decoding, listener)  %10.0f events/s\n", decoded);
  printf("  raw (same messages read from the socket)             %10.0f events/s\n", raw);
  printf("  ratio decoded/raw                                    %10.2f (target >= 0.50)\n",
         raw > 0 ? decoded / raw : 0);
  printf("commands, %u power mode round trips (best of %d):\n", TVX_COMMANDS, TVX_RUNS);
  printf("  TvxManagedIface::SetPowerMode                        %10.0f round trips/s\n", library);
  printf("  raw generic netlink request and acknowledgement      %10.0f round trips/s\n", plain);
  printf("  ratio library/raw                                    %10.2f\n", plain > 0 ? library / plain : 0);
  return decoded > 0 && raw > 0 && library > 0 && plain > 0 ? 0 : 1;
}
