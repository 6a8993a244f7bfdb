/*
 * Simulates the kernel side of generic netlink for programs linked with the nl80211 shim. Each
 * program connects to a SOCK_SEQPACKET socket, and every datagram it sends is split into netlink
 * messages and answered in netlink form. Family lookups are answered for nlctrl and nl80211.
 * NL80211_CMD_VENDOR goes through the vendor fault rules to the per-interface TvxSimRadio, and
 * other nl80211 requests go to TvxSimNl80211. Radio events are multicast to clients that joined
 * the vendor group, either at once or as paced jobs. One poll loop in run serves clients, the
 * optional line-based control socket and the jobs, all on one thread.
 */
#include "TvxSimDriver.h"

#include "TvxSimDriverControl.h"
#include "TvxSimEventText.h"
#include "TvxSimNl80211.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <linux/nl80211.h>
#include <net/if.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// One received datagram must fit here; recvmsg discards any bytes of a longer SOCK_SEQPACKET
// datagram.
constexpr size_t TVX_MAX_DATAGRAM = 70000;
// Vendor reply data is cut into attributes of at most this many bytes: 1300 bytes give pieces of
// 512, 512 and 276.
constexpr size_t TVX_REPLY_CHUNK = 512;
// The most events one job multicasts in a single round, so a large job cannot keep poll from
// running.
constexpr unsigned TVX_BATCH = 256;

struct Family {
  const char *name;
  uint16_t id;
  uint32_t version;
  uint32_t maxAttr;
  std::vector<std::pair<const char *, uint32_t>> groups;
};

// The families this driver answers for, each with its multicast groups. Clients join the vendor
// group to receive radio events.
const std::vector<Family> &families() {
  static const std::vector<Family> table{
      {"nlctrl", GENL_ID_CTRL, 2, CTRL_ATTR_MAX, {{"notify", GENL_ID_CTRL}}},
      {"nl80211", TvxSimDriver::TVX_NL80211_FAMILY_ID, 1, NL80211_ATTR_MAX,
       {{"config", 5}, {"scan", 6}, {"regulatory", 7}, {"mlme", 8},
        {"vendor", TvxSimDriver::TVX_VENDOR_GROUP_ID}, {"nan", 10}, {"testmode", 11}}}};
  return table;
}

// Builds a CTRL_CMD_NEWFAMILY answer that echoes the request's sequence number and port. Groups
// are nested under indexes counting from 1, each carrying its id and name.
TvxSimBytes familyMessage(const Family &a_family, uint16_t a_flags, const nlmsghdr &a_request) {
  TvxSimNlWriter writer(GENL_ID_CTRL, a_flags, a_request.nlmsg_seq, a_request.nlmsg_pid,
                        CTRL_CMD_NEWFAMILY, 2);
  writer.putString(CTRL_ATTR_FAMILY_NAME, a_family.name);
  writer.putU16(CTRL_ATTR_FAMILY_ID, a_family.id);
  writer.putU32(CTRL_ATTR_VERSION, a_family.version);
  writer.putU32(CTRL_ATTR_HDRSIZE, 0);
  writer.putU32(CTRL_ATTR_MAXATTR, a_family.maxAttr);
  size_t groups = writer.beginNest(CTRL_ATTR_MCAST_GROUPS);
  uint16_t index = 1;
  for (const auto &[name, id] : a_family.groups) {
    size_t group = writer.beginNest(index++);
    writer.putU32(CTRL_ATTR_MCAST_GRP_ID, id);
    writer.putString(CTRL_ATTR_MCAST_GRP_NAME, name);
    writer.endNest(group);
  }
  writer.endNest(groups);
  return writer.finish();
}

// Opens a non-blocking listening Unix socket of a_type at a_path, replacing any file already
// there. Returns -1, with a_error set, on failure.
int listenOn(const std::string &a_path, int a_type, std::string &a_error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path and its terminating NUL must both fit in sun_path.
  if (a_path.size() >= sizeof address.sun_path) {
    a_error = "socket path too long: " + a_path;
    return -1;
  }
  memcpy(address.sun_path, a_path.c_str(), a_path.size() + 1);
  int fd = socket(AF_UNIX, a_type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  // Removes anything already at the path, which would otherwise make bind fail.
  unlink(a_path.c_str());
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
      listen(fd, 64) != 0) {
    a_error = "cannot listen on " + a_path + ": " + strerror(errno);
    if (fd >= 0) close(fd);
    return -1;
  }
  chmod(a_path.c_str(), 0666);  // programs under test may run as another user
  return fd;
}

}  // namespace

// One connected program. groups holds the multicast groups it joined, and uid holds its peer
// credentials, which gate vendor commands. shared is the page it passed: its receive buffer size
// is read from there, and drops are reported back there.
struct TvxSimDriver::Client {
  int fd = -1;
  uid_t uid = 0;
  std::set<uint32_t> groups;
  STvxSimShimShared *shared = nullptr;  // the program's socket state
  bool congested = false;               // overrun, until its queue is read empty
};

// An event still to be multicast remaining times. rate is events per second, with 0 meaning
// unpaced, and next is when the next one is due.
struct TvxSimDriver::EventJob {
  TvxSimBytes message;
  unsigned remaining = 0;
  unsigned rate = 0;
  Clock::time_point next;
};

// A control connection; input holds bytes until a full line has arrived.
struct TvxSimDriver::ControlPeer {
  int fd = -1;
  std::string input;
};

TvxSimDriver::TvxSimDriver() = default;

// Socket files are unlinked only for listening sockets that were actually opened.
TvxSimDriver::~TvxSimDriver() {
  dropClients();
  for (auto &peer : m_controlPeers) close(peer->fd);
  if (m_listenFd >= 0) {
    close(m_listenFd);
    unlink(m_config.socketPath.c_str());
  }
  if (m_controlFd >= 0) {
    close(m_controlFd);
    unlink(m_config.controlPath.c_str());
  }
  if (m_logFile != nullptr) fclose(m_logFile);
}

// Order matters here. Interfaces come first, since each MIB is defined on every radio known by
// then. The sockets open last, so a bad rule or MIB leaves no socket file behind.
bool TvxSimDriver::start(const STvxSimDriverConfig &a_config, std::string &a_error) {
  m_config = a_config;
  for (const auto &name : a_config.interfaces)
    if (!addInterface(name, a_error)) return false;
  for (const auto &rule : a_config.faults)
    if (!m_faults.add(rule, a_error)) return false;
  // A value that is not hex fails on the first radio. With no interfaces, the MIBs are neither
  // checked nor kept.
  for (const auto &[address, hex] : a_config.mibs) {
    auto value = TvxSimEventText::fromHex(hex);
    for (auto &[index, radio] : m_radios) {
      if (!value || !radio.mibs().define(address, *value)) {
        a_error = "bad MIB " + address + "=" + hex;
        return false;
      }
      radio.mibs().markStartUp();
    }
  }
  if (!a_config.logPath.empty()) {
    // Opens in append mode; the "e" flag opens the file close-on-exec.
    m_logFile = fopen(a_config.logPath.c_str(), "ae");
    if (m_logFile == nullptr) {
      a_error = "cannot open " + a_config.logPath + ": " + strerror(errno);
      return false;
    }
  }
  m_listenFd = listenOn(a_config.socketPath, SOCK_SEQPACKET, a_error);
  if (m_listenFd < 0) return false;
  if (!a_config.controlPath.empty()) {
    m_controlFd = listenOn(a_config.controlPath, SOCK_STREAM, a_error);
    if (m_controlFd < 0) return false;
  }
  return true;
}

// The index must exist in this network namespace. Adding a name again keeps its radio and its
// single place in m_order, and only refreshes the name.
bool TvxSimDriver::addInterface(const std::string &a_name, std::string &a_error) {
  unsigned index = if_nametoindex(a_name.c_str());
  if (index == 0) {
    a_error = "no interface " + a_name + " in this network namespace";
    return false;
  }
  if (m_radios.emplace(index, TvxSimRadio{}).second) m_order.push_back(index);
  m_names[index] = a_name;
  return true;
}

// Returns the first radio in start-up order whose name matches, or simply the first when a_name is
// empty. When a_ifindex is given, it receives that radio's index. Returns nullptr when none
// matches.
TvxSimRadio *TvxSimDriver::radio(const std::string &a_name, uint32_t *a_ifindex) {
  for (uint32_t index : m_order) {
    if (!a_name.empty() && m_names[index] != a_name) continue;
    if (a_ifindex != nullptr) *a_ifindex = index;
    return &m_radios[index];
  }
  return nullptr;
}

// Counts the clients in the vendor group, the only ones multicast reaches.
unsigned TvxSimDriver::memberCount() const {
  unsigned count = 0;
  for (const auto &client : m_clients) count += client->groups.count(TVX_VENDOR_GROUP_ID);
  return count;
}

// Counts the events queued in jobs and not yet sent.
unsigned TvxSimDriver::pendingEvents() const {
  unsigned count = 0;
  for (const auto &job : m_jobs) count += job.remaining;
  return count;
}

// Sums the bytes sent to clients and not yet read by them, as SIOCOUTQ reports for each open
// socket.
long TvxSimDriver::unreadBytes() const {
  long total = 0;
  for (const auto &client : m_clients) {
    int queued = 0;
    if (client->fd >= 0 && ioctl(client->fd, SIOCOUTQ, &queued) == 0) total += queued;
  }
  return total;
}

// Marks the client closed (fd -1) without removing it. run erases such clients at the end of its
// round, so indexes into m_clients stay valid meanwhile.
void TvxSimDriver::closeClient(Client &a_client) {
  if (a_client.fd >= 0) close(a_client.fd);
  a_client.fd = -1;
  if (a_client.shared != nullptr) munmap(a_client.shared, sizeof(STvxSimShimShared));
  a_client.shared = nullptr;
}

void TvxSimDriver::dropClients() {
  for (auto &client : m_clients) closeClient(*client);
  m_clients.clear();
}

void TvxSimDriver::record(const std::string &a_line) {
  m_log.push_back(a_line);
  if (m_logFile != nullptr) {
    fprintf(m_logFile, "%s\n", a_line.c_str());
    fflush(m_logFile);
  }
}

// Accepted sockets do not take over the listening socket's O_NONBLOCK, so replies rely on the send
// timeout set below.
void TvxSimDriver::acceptClient() {
  int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  auto client = std::make_unique<Client>();
  client->fd = fd;
  ucred credentials{};
  socklen_t length = sizeof credentials;
  // handleVendor serves vendor commands only for uid 0.
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0)
    client->uid = credentials.uid;
  // A program that does not read its replies stalls the driver for at most
  // this long (multicast never waits, see multicast).
  timeval timeout{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  // Room beyond any receive buffer a program may ask for: the program's
  // buffer (the shared page) is the limit, not this one.
  int size = 64 << 20;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size);
  m_clients.push_back(std::move(client));
}

// A blocking send for replies, bounded by SO_SNDTIMEO; a failure is only reported on standard
// error. MSG_NOSIGNAL keeps a program that has gone from raising SIGPIPE.
void TvxSimDriver::sendTo(Client &a_client, const TvxSimBytes &a_message) {
  if (send(a_client.fd, a_message.data(), a_message.size(), MSG_NOSIGNAL) < 0)
    fprintf(stderr, "tvx_driver_sim: send failed: %s\n", strerror(errno));
}

// Every client in the vendor group counts as either sent or dropped; clients outside the group get
// nothing.
void TvxSimDriver::multicast(const TvxSimBytes &a_message) {
  for (auto &client : m_clients) {
    if (client->fd < 0 || client->groups.count(TVX_VENDOR_GROUP_ID) == 0) continue;
    if (deliver(*client, a_message))
      ++m_eventsSent;
    else
      ++m_eventsDropped;
  }
}

// As the kernel's netlink_broadcast_deliver: a message goes to a socket
// whose unread bytes do not exceed its receive buffer and that is not
// congested; otherwise it is dropped, and the first drop of an overrun sets
// ENOBUFS on the socket. An overrun lasts until the program read its queue
// empty. Nothing here waits for the program.
bool TvxSimDriver::deliver(Client &a_client, const TvxSimBytes &a_message) {
  int queued = 0;
  // An empty queue ends an overrun.
  if (ioctl(a_client.fd, SIOCOUTQ, &queued) == 0 && queued == 0) a_client.congested = false;
  const uint32_t rcvbuf = a_client.shared != nullptr ? a_client.shared->rcvbuf.load() : TVX_SIM_DEFAULT_RCVBUF;
  // Only bytes already queued are compared with rcvbuf. With rcvbuf 1000 and 900 bytes queued, a
  // 500-byte message still goes; with 1001 queued, it is dropped. MSG_DONTWAIT turns a full socket
  // into a drop as well.
  if (!a_client.congested && static_cast<uint32_t>(queued) <= rcvbuf &&
      send(a_client.fd, a_message.data(), a_message.size(), MSG_NOSIGNAL | MSG_DONTWAIT) >= 0)
    return true;
  if (a_client.shared != nullptr) {
    // Only the first drop of an overrun sets ENOBUFS; drops counts every one.
    if (!a_client.congested) a_client.shared->error = ENOBUFS;
    ++a_client.shared->drops;
  }
  a_client.congested = true;
  return false;
}

// Reads one datagram and handles each netlink message in it. It returns false when the program
// closed the socket, the read failed, or a fault closed the client; the caller then closes it.
// EAGAIN and EINTR are not failures.
bool TvxSimDriver::serveClient(Client &a_client) {
  static thread_local uint8_t buffer[TVX_MAX_DATAGRAM];
  iovec data{buffer, sizeof buffer};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t got = recvmsg(a_client.fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  if (got == 0) return false;
  if (got < 0) return errno == EAGAIN || errno == EINTR;
  // A passed descriptor is mapped only while no page is mapped yet. Every received descriptor is
  // closed, and the mapping outlives it.
  for (cmsghdr *c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    int memory = -1;
    memcpy(&memory, CMSG_DATA(c), sizeof memory);
    void *page = a_client.shared == nullptr
                     ? mmap(nullptr, sizeof(STvxSimShimShared), PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0)
                     : MAP_FAILED;
    if (page != MAP_FAILED) a_client.shared = static_cast<STvxSimShimShared *>(page);
    close(memory);
  }
  size_t offset = 0, length = static_cast<size_t>(got);
  // Walks messages at 4-byte-aligned offsets: lengths 22 and 36 put the second message at 24. A
  // length shorter than a header, or reaching past the datagram's end, stops the walk and drops
  // the rest.
  while (length - offset >= sizeof(nlmsghdr)) {
    nlmsghdr header;
    memcpy(&header, buffer + offset, sizeof header);
    if (header.nlmsg_len < sizeof header || header.nlmsg_len > length - offset) break;
    handleMessage(a_client, buffer + offset, header.nlmsg_len);
    // A close fault inside handleMessage leaves fd -1, so nothing more may be sent.
    if (a_client.fd < 0) return false;
    offset += NLMSG_ALIGN(header.nlmsg_len);
  }
  return true;
}

void TvxSimDriver::handleMessage(Client &a_client, const uint8_t *a_message, size_t a_length) {
  nlmsghdr header;
  memcpy(&header, a_message, sizeof header);
  if (header.nlmsg_type == TVX_SIM_SHIM_SHARED) return;  // its page came with it (serveClient)
  // Counts every message after the shared-page one, membership changes included.
  ++m_requests;
  if (header.nlmsg_type == TVX_SIM_SHIM_MEMBERSHIP) {
    // values[0] is the group, and values[1] is non-zero to join. A message too short for both
    // leaves them 0, which reads as a leave of group 0.
    uint32_t values[2] = {0, 0};
    if (a_length >= sizeof header + sizeof values)
      memcpy(values, a_message + sizeof header, sizeof values);
    if (values[1] != 0) a_client.groups.insert(values[0]);
    else a_client.groups.erase(values[0]);
    record(std::string(values[1] != 0 ? "JOIN " : "LEAVE ") + std::to_string(values[0]));
    return;
  }
  // Non-request messages get no answer at all.
  if (!(header.nlmsg_flags & NLM_F_REQUEST)) return;
  if (a_length < NLMSG_HDRLEN + GENL_HDRLEN) {
    sendTo(a_client, tvxSimNlError(a_message, -EINVAL));
    return;
  }
  genlmsghdr genl;
  memcpy(&genl, a_message + NLMSG_HDRLEN, sizeof genl);
  if (header.nlmsg_type == GENL_ID_CTRL && genl.cmd == CTRL_CMD_GETFAMILY) {
    handleGetFamily(a_client, a_message, a_length);
  } else if (header.nlmsg_type == TVX_NL80211_FAMILY_ID && genl.cmd == NL80211_CMD_VENDOR) {
    handleVendor(a_client, a_message, a_length);
  } else {
    record("REQUEST type=" + std::to_string(header.nlmsg_type) +
           " cmd=" + std::to_string(genl.cmd));
    std::vector<STvxSimWirelessIface> ifaces;
    // Lists interfaces in start-up order, each with its position as the second field and its
    // radio's wireless state.
    for (size_t i = 0; i < m_order.size(); ++i)
      ifaces.push_back({m_order[i], static_cast<uint32_t>(i), m_names[m_order[i]], &m_radios[m_order[i]].wireless()});
    std::vector<TvxSimBytes> answer;
    if (header.nlmsg_type == TVX_NL80211_FAMILY_ID &&
        TvxSimNl80211::handle(a_message, a_length, TVX_NL80211_FAMILY_ID, ifaces, m_country, answer)) {
      for (const auto &message : answer) sendTo(a_client, message);
      return;
    }
    // Unhandled commands of a known family answer EOPNOTSUPP; unknown family ids answer ENOENT.
    bool known = header.nlmsg_type == GENL_ID_CTRL ||
                 header.nlmsg_type == TVX_NL80211_FAMILY_ID;
    sendTo(a_client, tvxSimNlError(a_message, known ? -EOPNOTSUPP : -ENOENT));
  }
}

void TvxSimDriver::handleGetFamily(Client &a_client, const uint8_t *a_message, size_t a_length) {
  nlmsghdr header;
  memcpy(&header, a_message, sizeof header);
  // NLM_F_DUMP is two flag bits, and both must be set.
  if ((header.nlmsg_flags & NLM_F_DUMP) == NLM_F_DUMP) {
    record("GETFAMILY dump");
    for (const auto &family : families()) sendTo(a_client, familyMessage(family, NLM_F_MULTI, header));
    // After one NLM_F_MULTI message per family, the dump ends with NLMSG_DONE carrying a zero int.
    TvxSimNlWriter done(NLMSG_DONE, NLM_F_MULTI, header.nlmsg_seq, header.nlmsg_pid);
    int zero = 0;
    done.putRaw(&zero, sizeof zero);
    sendTo(a_client, done.finish());
    return;
  }
  std::map<uint16_t, STvxSimAttr> attrs;
  tvxSimParseAttrs(a_message + NLMSG_HDRLEN + GENL_HDRLEN, a_length - NLMSG_HDRLEN - GENL_HDRLEN,
                   attrs);
  const Family *found = nullptr;
  std::string name = attrs.count(CTRL_ATTR_FAMILY_NAME) ? attrs[CTRL_ATTR_FAMILY_NAME].text() : "";
  // A family matches by name or by the low 16 bits of the id. The last family matching either
  // wins, so a name and an id of different families resolve to the later one in the table.
  for (const auto &family : families()) {
    if (name == family.name) found = &family;
    if (attrs.count(CTRL_ATTR_FAMILY_ID) && (attrs[CTRL_ATTR_FAMILY_ID].u32() & 0xFFFF) == family.id)
      found = &family;
  }
  record("GETFAMILY " + (found != nullptr ? std::string(found->name) : "unknown " + name));
  if (found == nullptr) {
    sendTo(a_client, tvxSimNlError(a_message, -ENOENT));
    return;
  }
  sendTo(a_client, familyMessage(*found, 0, header));
  // The ACK follows the family reply when one was asked for.
  if (header.nlmsg_flags & NLM_F_ACK) sendTo(a_client, tvxSimNlError(a_message, 0));
}

namespace {

// The reply's vendor data: each piece an attribute, long pieces cut.
void putVendorData(TvxSimNlWriter &a_writer, const STvxSimVendorResult &a_result,
                   const STvxSimDriverEffect &a_effect) {
  // A raw effect replaces the whole attribute with its bytes, without nesting.
  if (a_effect.raw) {
    a_writer.put(NL80211_ATTR_VENDOR_DATA, a_effect.raw->data(), a_effect.raw->size());
    return;
  }
  TvxSimBytes data = a_result.reply;
  // A size effect replaces the reply with filler letters: size 28 gives A to Z, then AB.
  if (a_effect.size) {
    data.resize(*a_effect.size);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>('A' + i % 26);
  }
  size_t nest = a_writer.beginNest(NL80211_ATTR_VENDOR_DATA);
  for (size_t offset = 0; offset < data.size(); offset += TVX_REPLY_CHUNK)
    a_writer.put(1, data.data() + offset, std::min(TVX_REPLY_CHUNK, data.size() - offset));
  // status0 adds a type-1 zero after the data; extras follow as type-2 attributes.
  if (a_effect.status0) a_writer.putU32(1, 0);
  for (const auto &extra : a_effect.extra) a_writer.put(2, extra.data(), extra.size());
  a_writer.endNest(nest);
}

}  // namespace

void TvxSimDriver::handleVendor(Client &a_client, const uint8_t *a_message, size_t a_length) {
  nlmsghdr header;
  memcpy(&header, a_message, sizeof header);
  std::map<uint16_t, STvxSimAttr> attrs;
  tvxSimParseAttrs(a_message + NLMSG_HDRLEN + GENL_HDRLEN, a_length - NLMSG_HDRLEN - GENL_HDRLEN,
                   attrs);
  auto attr = [&attrs](uint16_t a_type) -> const STvxSimAttr * {
    auto found = attrs.find(a_type);
    return found == attrs.end() ? nullptr : &found->second;
  };
  const STvxSimAttr *ifindex = attr(NL80211_ATTR_IFINDEX);
  const STvxSimAttr *data = attr(NL80211_ATTR_VENDOR_DATA);
  // The command is the first two data bytes, little-endian: bytes 1d 00 give 29.
  unsigned command = data != nullptr && data->length >= 2 ? data->data[0] | data->data[1] << 8 : 0;
  record("VENDOR if=" + (ifindex ? std::to_string(ifindex->u32()) : std::string("-")) +
         " cmd=" + (data != nullptr && data->length >= 2 ? std::to_string(command) : "-") +
         " data=" + (data ? TvxSimEventText::hex(TvxSimBytes(data->data, data->data + data->length)) : ""));
  int error = 0;
  // The checks run in this order, so a client other than uid 0 gets EPERM even for a malformed
  // request.
  if (a_client.uid != 0) error = -EPERM;
  else if (ifindex == nullptr || data == nullptr || !attr(NL80211_ATTR_VENDOR_ID) ||
           !attr(NL80211_ATTR_VENDOR_SUBCMD)) error = -EINVAL;
  else if (m_radios.count(ifindex->u32()) == 0) error = -ENODEV;
  else if (attr(NL80211_ATTR_VENDOR_ID)->u32() != TVX_VENDOR_OUI ||
           attr(NL80211_ATTR_VENDOR_SUBCMD)->u32() != TVX_VENDOR_SUBCMD)
    error = -EOPNOTSUPP;
  if (error != 0) {
    sendTo(a_client, tvxSimNlError(a_message, error));
    return;
  }
  STvxSimDriverEffect effect = m_faults.decide(command);
  // The sleep holds the only thread, so every client and the control socket wait along with it.
  if (effect.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(effect.delayMs));
  if (effect.silent) return;
  if (effect.close) {
    closeClient(a_client);
    return;
  }
  if (effect.error) {
    sendTo(a_client, tvxSimNlError(a_message, *effect.error));
    return;
  }
  uint32_t index = ifindex->u32();
  const TvxSimBytes *cdc = m_radios[index].mibs().find("61-7f-1-1");
  // Judged from the MIB's value before the command runs, and acted on only if the command then
  // succeeds.
  const bool cdcReset = command == 29 && cdc != nullptr && *cdc == TvxSimBytes{1};
  STvxSimVendorResult result = TvxSimVendorCommands::handle(m_radios[index], data->data, data->length);
  if (cdcReset && result.error == 0) runCdcResetCommand(index);
  if (result.error != 0) {
    sendTo(a_client, tvxSimNlError(a_message, result.error));
    return;
  }
  // A reply message goes out only when there is something to carry; otherwise the request gets at
  // most its ACK.
  bool reply = result.hasReply || effect.status0 || !effect.extra.empty() || effect.size ||
               effect.noData || effect.raw;
  if (reply) {
    TvxSimNlWriter writer(TVX_NL80211_FAMILY_ID, 0, header.nlmsg_seq, header.nlmsg_pid,
                          NL80211_CMD_VENDOR, 0);
    writer.putU32(NL80211_ATTR_IFINDEX, index);
    writer.putU32(NL80211_ATTR_VENDOR_ID, TVX_VENDOR_OUI);
    writer.putU32(NL80211_ATTR_VENDOR_SUBCMD, TVX_VENDOR_SUBCMD);
    if (!effect.noData) putVendorData(writer, result, effect);
    sendTo(a_client, writer.finish());
  }
  if (header.nlmsg_flags & NLM_F_ACK) sendTo(a_client, tvxSimNlError(a_message, 0));
  // Radio events go out after the reply and the ACK, each multicast at once.
  for (const auto &event : result.events) emit(radioEvent(index, event), 1, 0);
}

// Runs the configured command through /bin/sh with TVX_SIM_IFACE set to the interface name. It
// waits for the command to end, blocking the driver meanwhile, and does nothing when no command is
// configured.
void TvxSimDriver::runCdcResetCommand(uint32_t a_ifindex) {
  if (m_config.cdcResetCommand.empty()) return;
  char name[IF_NAMESIZE] = {};
  if_indextoname(a_ifindex, name);
  record("CDC-RESET if=" + std::to_string(a_ifindex));
  pid_t child = fork();
  if (child == 0) {
    setenv("TVX_SIM_IFACE", name, 1);
    execl("/bin/sh", "sh", "-c", m_config.cdcResetCommand.c_str(), static_cast<char *>(nullptr));
    // Reached only when exec fails. _exit skips the atexit handlers and stdio buffers the child
    // inherited.
    _exit(127);
  }
  int status = 0;
  if (child > 0) waitpid(child, &status, 0);
}

STvxSimEventMessage TvxSimDriver::radioEvent(uint32_t a_ifindex, const STvxSimRadioEvent &a_event) {
  STvxSimEventMessage message;
  TvxSimBytes record = TvxSimEventText::record(a_event.id, a_event.payload);
  // m_eventSeq is raised before use, so the first event carries 1.
  message.data = TvxSimEventText::vendorData(a_event.id,
                                             TvxSimEventText::text(record, ++m_eventSeq, a_ifindex));
  message.ifindex = a_ifindex;
  return message;
}

void TvxSimDriver::emit(const STvxSimEventMessage &a_event, unsigned a_count, unsigned a_rate) {
  TvxSimNlWriter writer(TVX_NL80211_FAMILY_ID, 0, 0, 0, a_event.command, 0);
  if (a_event.ifindex) writer.putU32(NL80211_ATTR_IFINDEX, *a_event.ifindex);
  if (a_event.vendorId) writer.putU32(NL80211_ATTR_VENDOR_ID, *a_event.vendorId);
  if (a_event.subcmd) writer.putU32(NL80211_ATTR_VENDOR_SUBCMD, *a_event.subcmd);
  if (a_event.hasData) writer.put(NL80211_ATTR_VENDOR_DATA, a_event.data.data(), a_event.data.size());
  const TvxSimBytes &message = writer.finish();
  // A single event is multicast now; any other count becomes a job sent from runJobs. A count of 0
  // gives a job with nothing to send, which is erased in its first round.
  if (a_count == 1) {
    multicast(message);
    return;
  }
  // next starts at now, so the job's first event is due at once.
  m_jobs.push_back(EventJob{message, a_count, a_rate, Clock::now()});
}

void TvxSimDriver::runJobs() {
  auto now = Clock::now();
  for (auto &job : m_jobs) {
    unsigned sent = 0;
    // Sends up to TVX_BATCH events per job per round. With a rate, next advances by 1e9/rate ns
    // from its previous due time, not from now: rate 4 gives 250 ms steps, and a late job catches
    // up in bursts.
    while (job.remaining > 0 && sent < TVX_BATCH && (job.rate == 0 || job.next <= now)) {
      multicast(job.message);
      --job.remaining;
      ++sent;
      if (job.rate != 0) job.next += std::chrono::nanoseconds(1000000000ull / job.rate);
    }
  }
  std::erase_if(m_jobs, [](const EventJob &a_job) { return a_job.remaining == 0; });
}

// Gives poll its time-out. -1 (no jobs) waits only for descriptors; 0 means some job is unpaced or
// due. Otherwise it is the time to the earliest due job, plus 1 because the cast truncates (2.4 ms
// left gives 3), and at most 1000.
int TvxSimDriver::jobTimeoutMs() const {
  if (m_jobs.empty()) return -1;
  auto now = Clock::now();
  int wait = 1000;
  for (const auto &job : m_jobs) {
    if (job.rate == 0 || job.next <= now) return 0;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(job.next - now).count();
    wait = std::min<int>(wait, static_cast<int>(left) + 1);
  }
  return wait;
}

bool TvxSimDriver::run(int a_stopFd) {
  while (!m_stop) {
    // Fixed slots come first: stop, listen, then control (-1 when unset, which poll ignores).
    // Clients and control peers follow in order.
    std::vector<pollfd> fds{{a_stopFd, POLLIN, 0}, {m_listenFd, POLLIN, 0}, {m_controlFd, POLLIN, 0}};
    for (const auto &client : m_clients) fds.push_back({client->fd, POLLIN, 0});
    for (const auto &peer : m_controlPeers) fds.push_back({peer->fd, POLLIN, 0});
    // Only the connections polled here are served in this round; new ones
    // are accepted at its end.
    size_t clients = m_clients.size(), peers = m_controlPeers.size();
    int ready = poll(fds.data(), fds.size(), jobTimeoutMs());
    if (ready < 0 && errno != EINTR) return false;
    // A readable stop descriptor ends serving with true.
    if (fds[0].revents != 0) break;
    for (size_t i = 0; i < clients && i < m_clients.size(); ++i) {
      if (fds[3 + i].revents == 0) continue;
      // A failing client is only marked here; it is erased at the end of the round.
      if (!serveClient(*m_clients[i])) closeClient(*m_clients[i]);
    }
    for (size_t i = 0; i < peers; ++i) {
      if (fds[3 + clients + i].revents == 0) continue;
      ControlPeer &peer = *m_controlPeers[i];
      char buffer[4096];
      // A read of 0 or an error closes the peer, and any partial line is discarded with it.
      ssize_t got = read(peer.fd, buffer, sizeof buffer);
      if (got <= 0) {
        close(peer.fd);
        peer.fd = -1;
        continue;
      }
      peer.input.append(buffer, static_cast<size_t>(got));
      size_t end;
      // Each complete line is one command; its answer is written in full unless a write fails.
      while ((end = peer.input.find('\n')) != std::string::npos) {
        std::string answer = TvxSimDriverControl::execute(*this, peer.input.substr(0, end));
        peer.input.erase(0, end + 1);
        for (size_t done = 0; done < answer.size();) {
          ssize_t wrote = write(peer.fd, answer.data() + done, answer.size() - done);
          if (wrote <= 0) break;
          done += static_cast<size_t>(wrote);
        }
      }
    }
    if (fds[1].revents & POLLIN) acceptClient();
    if (fds[2].revents & POLLIN) {
      int fd = accept4(m_controlFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) m_controlPeers.push_back(std::make_unique<ControlPeer>(ControlPeer{fd, ""}));
    }
    std::erase_if(m_clients, [](const auto &a_client) { return a_client->fd < 0; });
    std::erase_if(m_controlPeers, [](const auto &a_peer) { return a_peer->fd < 0; });
    // Jobs run every round, whether poll woke for a descriptor or for a job's time-out.
    runJobs();
  }
  return true;
}
