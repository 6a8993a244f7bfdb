// The discovery applets against real peers, on veth pairs in the test's own
// network namespaces:
//
//   veth0 <-> veth1   both here: the senders send on veth0, the test captures
//                     on veth1 and tshark dissects the capture
//   lnk0  <-> lnk1    lnk1 lives in the namespace "peer", where lldpd runs as
//                     the neighbour (its socket and files under a private /run)
//
// The test program re-executes itself in new mount, network and PID
// namespaces; every process it starts ends with them.
#include <arpa/inet.h>
#include <fcntl.h>
#include <jansson.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cdp-send.h"
#include "child.h"
#include "namespace_prep.h"
#include "namespaces.h"

namespace {

const char INSIDE_VARIABLE[] = "DISCOVERY_E2E_INSIDE";
const char WORK[] = "/run/discovery";
std::string problem;  // why the namespaces are not ready

using bytes = std::vector<uint8_t>;

// Before main: run the test program again inside fresh namespaces.
struct namespace_entry {
  namespace_entry() { rerun_in_namespaces(INSIDE_VARIABLE, &problem); }
} entry;

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::string &path, const std::string &content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::string utilbox(void) { return std::string(getenv("TVX_BUILD_DIR")) + "/utilbox/utilbox"; }

struct result {
  int status = -1;
  std::string out, err;
};

// Starts `argv` with standard output and error in files; returns the pid.
pid_t spawn(const std::vector<std::string> &argv, const std::string &out, const std::string &err) {
  pid_t pid = fork();
  if (pid == 0) {
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(o, 1);
    dup2(e, 2);
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

int wait_status(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

result run(const std::vector<std::string> &argv) {
  std::string out = std::string(WORK) + "/run.out", err = std::string(WORK) + "/run.err";
  result r;
  r.status = wait_status(spawn(argv, out, err));
  r.out = read_file(out);
  r.err = read_file(err);
  return r;
}

result in_peer(std::vector<std::string> argv) {
  argv.insert(argv.begin(), {"ip", "netns", "exec", "peer"});
  return run(argv);
}

double seconds_now(void) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Wall-clock seconds, the clock of the kernel's time stamps on received frames.
double wall_seconds(void) {
  timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

bool shell(const std::string &command) {
  result r = run({"sh", "-c", command});
  if (r.status != 0) problem = command + ": " + r.err;
  return r.status == 0;
}

const std::vector<ns_step> NAMESPACE = {
    {ns_step::tmpfs, "/run", "mode=0755"},
    {ns_step::sysfs, "/sys", ""},
    {ns_step::directory, WORK, ""},
    {ns_step::directory, "/run/lldpd", ""},  // lldpd's privilege separation directory
    {ns_step::shell,
     "ip link set lo up && ip link add veth0 type veth peer name veth1 && "
     "ip link set veth0 up && ip link set veth1 up && "
     "ip link add lnk0 type veth peer name lnk1 && ip netns add peer && "
     "ip link set lnk1 netns peer && ip link set lnk0 up && "
     "ip addr add 198.51.100.1/24 dev lnk0 && "
     "ip netns exec peer ip link set lo up && ip netns exec peer ip link set lnk1 up && "
     "ip netns exec peer ip addr add 198.51.100.2/24 dev lnk1",
     ""},
};

bool prepare(void) {
  if (!getenv("TVX_BUILD_DIR")) {
    problem = "TVX_BUILD_DIR is not set";
    return false;
  }
  signal(SIGPIPE, SIG_IGN);
  return ns_prepare_inside(INSIDE_VARIABLE, NAMESPACE, &problem);
}

std::string mac_of(const std::string &name, bool peer = false) {
  result r = peer ? in_peer({"cat", "/sys/class/net/" + name + "/address"})
                  : run({"cat", "/sys/class/net/" + name + "/address"});
  return r.out.substr(0, 17);
}

int index_of(const std::string &name, bool peer = false) {
  result r = peer ? in_peer({"cat", "/sys/class/net/" + name + "/ifindex"})
                  : run({"cat", "/sys/class/net/" + name + "/ifindex"});
  return std::atoi(r.out.c_str());
}

std::string config_file(const std::string &name, const std::string &json) {
  std::string path = std::string(WORK) + "/" + name;
  write_file(path, json);
  return path;
}

// Frames received on one interface, written out as a pcap file for tshark.
class capture {
 public:
  explicit capture(const char *ifname) {
    fd_ = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
    sockaddr_ll local = {};
    local.sll_family = AF_PACKET;
    local.sll_protocol = htons(ETH_P_ALL);
    local.sll_ifindex = int(if_nametoindex(ifname));
    int on = 1;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
        setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0)
      ADD_FAILURE() << "cannot capture on " << ifname << ": " << std::strerror(errno);
  }
  ~capture() { close(fd_); }
  // The next frame that `keep` accepts, within the time limit.
  bool next(const std::function<bool(const bytes &)> &keep, bytes *out, int timeout_ms = 10000) {
    double end = seconds_now() + timeout_ms / 1000.0;
    while (seconds_now() < end) {
      pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      uint8_t buffer[2048];
      sockaddr_ll from = {};
      socklen_t length = sizeof from;
      ssize_t got = recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &length);
      if (got <= 0 || from.sll_pkttype == PACKET_OUTGOING) continue;
      bytes frame(buffer, buffer + got);
      if (keep(frame)) {
        *out = frame;
        return true;
      }
    }
    return false;
  }

  // Takes every waiting frame; the arrival time (wall-clock seconds, stamped
  // by the kernel) of the last one that `keep` accepts, -1 when none.
  double last_arrival(const std::function<bool(const bytes &)> &keep) {
    double last = -1;
    for (;;) {
      uint8_t buffer[2048];
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
      iovec part = {buffer, sizeof buffer};
      sockaddr_ll from = {};
      msghdr message = {};
      message.msg_name = &from;
      message.msg_namelen = sizeof from;
      message.msg_iov = &part;
      message.msg_iovlen = 1;
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      ssize_t got = recvmsg(fd_, &message, MSG_DONTWAIT);
      if (got < 0) return last;
      if (from.sll_pkttype == PACKET_OUTGOING || !keep(bytes(buffer, buffer + got))) continue;
      for (cmsghdr *c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
        timespec stamp;
        std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
        last = double(stamp.tv_sec) + double(stamp.tv_nsec) / 1e9;
      }
    }
  }

 private:
  int fd_ = -1;
};

bool is_ethertype(const bytes &f, uint16_t type) { return f.size() >= 14 && (f[12] << 8 | f[13]) == type; }
bool is_cdp(const bytes &f) { return f.size() >= 22 && f[0] == 0x01 && f[1] == 0x00 && f[2] == 0x0C && f[20] == 0x20; }
bool is_mndp(const bytes &f) {
  return is_ethertype(f, 0x0800) && f.size() >= 42 && f[23] == 17 && (f[36] << 8 | f[37]) == 5678;
}

void write_pcap(const std::string &path, const std::vector<bytes> &frames) {
  std::string data;
  auto u32 = [&](uint32_t v) { data.append(reinterpret_cast<const char *>(&v), 4); };
  auto u16 = [&](uint16_t v) { data.append(reinterpret_cast<const char *>(&v), 2); };
  u32(0xa1b2c3d4);
  u16(2);
  u16(4);
  u32(0);
  u32(0);
  u32(65535);
  u32(1);  // Ethernet
  for (const bytes &f : frames) {
    u32(0);
    u32(0);
    u32(uint32_t(f.size()));
    u32(uint32_t(f.size()));
    data.append(f.begin(), f.end());
  }
  write_file(path, data);
}

// tshark's reading of each frame: one row per frame, one text per field
// (several occurrences joined by ",").
std::vector<std::vector<std::string>> tshark_fields(const std::vector<bytes> &frames,
                                                    const std::vector<std::string> &fields) {
  std::string pcap = std::string(WORK) + "/frames.pcap";
  write_pcap(pcap, frames);
  std::vector<std::string> argv = {"tshark", "-r", pcap, "-T", "fields", "-E", "occurrence=a",
                                   "-E", "aggregator=,", "-E", "separator=|", "-e", "_ws.expert"};
  for (const std::string &f : fields) {
    argv.push_back("-e");
    argv.push_back(f);
  }
  result r = run(argv);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> row;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, '|');) row.push_back(cell);
    row.resize(fields.size() + 1);
    EXPECT_EQ(row[0], "") << "tshark reports a problem: " << row[0];
    row.erase(row.begin());
    rows.push_back(row);
  }
  EXPECT_EQ(rows.size(), frames.size());
  return rows;
}

const char FULL_CONFIG[] = R"({"port_description": "uplink", "name": "bridge-a",
    "description": "60 GHz bridge", "location": "roof", "ip": "192.0.2.7", "ipv6": "2001:db8::7",
    "vlan": 100, "hostname": "br-host", "software": "1.2.3", "board": "tvx60"})";

// A background program with its output in files.
class background {
 public:
  void start(const std::vector<std::string> &argv, const std::string &name) {
    out_ = std::string(WORK) + "/" + name + ".out";
    err_ = std::string(WORK) + "/" + name + ".err";
    pid_ = spawn(argv, out_, err_);
  }
  int stop(int signal) {
    if (pid_ <= 0) return -1;
    kill(pid_, signal);
    int status = wait_status(pid_);
    pid_ = -1;
    return status;
  }
  // Waits for the program to end by itself.
  int wait(void) {
    int status = pid_ > 0 ? wait_status(pid_) : -1;
    pid_ = -1;
    return status;
  }
  bool running(void) { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
  std::string out(void) { return read_file(out_); }
  std::string err(void) { return read_file(err_); }
  ~background() { stop(SIGKILL); }

 private:
  pid_t pid_ = -1;
  std::string out_, err_;
};

// Sends `signal` to every process of this PID namespace named `name` (only
// the test's own processes live here).
void signal_all(const char *name, int signal) {
  for (int pid = 2; pid < 4096; ++pid) {
    std::string comm = read_file("/proc/" + std::to_string(pid) + "/comm");
    if (comm == std::string(name) + "\n") kill(pid, signal);
  }
}

const char LLDPD_SOCKET[] = "/run/discovery/lldpd.socket";

// `configuration` holds lldpcli commands that lldpd runs before it sends its
// first frame (set afterwards, a new transmit interval waits for the old one).
void start_lldpd(background *lldpd, bool cdp, const std::string &configuration = "") {
  std::string file = std::string(WORK) + "/lldpd.conf";
  std::ofstream(file, std::ios::trunc) << configuration;
  std::vector<std::string> argv = {"ip", "netns", "exec", "peer", "lldpd", "-d", "-u", LLDPD_SOCKET,
                                   "-I", "lnk1", "-O", file};
  if (cdp) argv.push_back("-c");
  unlink(LLDPD_SOCKET);
  lldpd->start(argv, "lldpd");
  ASSERT_TRUE(wait_for([] { return access(LLDPD_SOCKET, F_OK) == 0; }, 20000)) << lldpd->err();
}

json_t *lldpcli(const std::vector<std::string> &words) {
  std::vector<std::string> argv = {"lldpcli", "-u", LLDPD_SOCKET, "-f", "json"};
  argv.insert(argv.end(), words.begin(), words.end());
  result r = in_peer(argv);
  json_error_t error;
  return json_loads(r.out.c_str(), JSON_DECODE_ANY, &error);
}

// lldpd's neighbours on lnk1 as objects with "via", "chassis" and "port".
std::vector<json_t *> lldpd_neighbours(json_t *root) {
  std::vector<json_t *> out;
  json_t *interfaces = json_object_get(json_object_get(root, "lldp"), "interface");
  auto take = [&](json_t *object) {
    json_t *n = json_object_get(object, "lnk1");
    if (n) out.push_back(n);
  };
  if (json_is_array(interfaces)) {
    for (size_t i = 0; i < json_array_size(interfaces); ++i) take(json_array_get(interfaces, i));
  } else if (json_is_object(interfaces)) {
    take(interfaces);
  }
  return out;
}

std::string text_at(json_t *object, std::initializer_list<const char *> path) {
  for (const char *key : path) object = json_object_get(object, key);
  if (json_is_string(object)) return json_string_value(object);
  if (json_is_integer(object)) return std::to_string(json_integer_value(object));
  if (json_is_boolean(object)) return json_is_true(object) ? "true" : "false";
  if (object == nullptr) return "<absent>";
  char *s = json_dumps(object, JSON_COMPACT | JSON_ENCODE_ANY);
  std::string out(s);
  free(s);
  return out;
}

// The lldp-server output file's entries.
json_t *server_table(const std::string &path) {
  json_error_t error;
  json_t *root = json_load_file(path.c_str(), 0, &error);
  return json_is_array(root) ? root : (json_decref(root), nullptr);
}

// The entry whose chassis id is `chassis`, as compact JSON text ("" when absent).
std::string server_entry(const std::string &path, const std::string &chassis) {
  json_t *root = server_table(path);
  std::string found;
  for (size_t i = 0; root && i < json_array_size(root); ++i) {
    json_t *entry = json_array_get(root, i);
    if (text_at(entry, {"chassis_id"}) == chassis) found = text_at(entry, {});
  }
  json_decref(root);
  return found;
}

size_t server_count(const std::string &path) {
  json_t *root = server_table(path);
  size_t n = root ? json_array_size(root) : size_t(-1);
  json_decref(root);
  return n;
}

// lldp-server with its log at info level. The log goes to standard error
// only on a terminal, so `script` lends it one; the log is its output.
void start_server_logging(background *server, const std::string &output, const std::string &name) {
  std::string levels = config_file("levels.conf", "lldp-server*=info\n");
  server->start({"script", "-qefc", "env LOG4CONF=" + levels + " " + utilbox() + " lldp-server -j " + output,
                 "/dev/null"},
                name);
}

// Ends the server started by start_server_logging (the only utilbox process
// running then) with SIGINT; its exit status.
int stop_server_logging(background *server) {
  signal_all("utilbox", SIGINT);
  return server->wait();
}

// LLDP frames sent out of an interface through a packet socket.
class injector {
 public:
  explicit injector(const char *ifname) {
    fd_ = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(0x88CC));
    to_.sll_family = AF_PACKET;
    to_.sll_ifindex = int(if_nametoindex(ifname));
    to_.sll_halen = 6;
    if (fd_ < 0) ADD_FAILURE() << "cannot send on " << ifname << ": " << std::strerror(errno);
  }
  ~injector() { close(fd_); }
  bool send(const bytes &f) {
    return sendto(fd_, f.data(), f.size(), 0, reinterpret_cast<sockaddr *>(&to_), sizeof to_) == ssize_t(f.size());
  }

 private:
  int fd_ = -1;
  sockaddr_ll to_ = {};
};

// An LLDP frame from 06:00 followed by the 4 bytes of `n`.
bytes lldp_frame(uint32_t n, const bytes &tlvs) {
  const uint8_t header[14] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E, 0x06, 0x00, uint8_t(n >> 24), uint8_t(n >> 16),
                              uint8_t(n >> 8), uint8_t(n), 0x88, 0xCC};
  bytes f(sizeof header + tlvs.size());
  std::copy(std::begin(header), std::end(header), f.begin());
  std::copy(tlvs.begin(), tlvs.end(), f.begin() + sizeof header);
  return f;
}

bytes lldp_tlv(unsigned type, const std::string &value) {
  bytes t(2 + value.size());
  t[0] = uint8_t(type << 1 | value.size() >> 8);
  t[1] = uint8_t(value.size());
  std::copy(value.begin(), value.end(), t.begin() + 2);
  return t;
}

// Port Description TLVs of up to 511 bytes until `tlvs` holds `size` bytes.
void pad_lldp_tlvs(bytes *tlvs, size_t size) {
  while (tlvs->size() < size) {
    size_t value = std::min<size_t>(511, size - tlvs->size() - 2);
    if (size - tlvs->size() - 2 - value == 1) --value;  // never leave a single byte
    bytes t = lldp_tlv(4, std::string(value, 'd'));
    tlvs->insert(tlvs->end(), t.begin(), t.end());
  }
}

// An LLDP frame from 06:00:00:00:00:<n>: chassis (that MAC address), port
// "p", TTL 120, `head`; padded to an LLDPDU of `size` bytes, then `tail` and
// the End TLV.
bytes lldpdu(uint8_t n, const bytes &head, size_t size, const bytes &tail) {
  bytes tlvs = {0x02, 0x07, 0x04, 0x06, 0x00, 0x00, 0x00, 0x00, n, 0x04, 0x02, 0x05, 'p', 0x06, 0x02, 0x00, 0x78};
  tlvs.insert(tlvs.end(), head.begin(), head.end());
  pad_lldp_tlvs(&tlvs, size);
  EXPECT_EQ(tlvs.size(), size);
  tlvs.insert(tlvs.end(), tail.begin(), tail.end());
  tlvs.insert(tlvs.end(), {0, 0});
  return lldp_frame(n, tlvs);
}

// Freezes lldpd (no goodbye) and waits until the server has forgotten it;
// the seconds from the last of its frames that `cap` took on our side until
// then, -1 when it stays listed or no frame of it was captured. When `busy`,
// another neighbour's frames wake the server every 20 ms meanwhile.
double seconds_to_forget_frozen_lldpd(capture *cap, const std::string &output, const std::string &chassis,
                                      bool busy) {
  std::atomic<bool> noise_on{busy};
  std::thread noise([&] {
    injector veth0("veth0");
    const bytes other = lldp_frame(0xEE, {0x02, 0x07, 0x04, 0x06, 0, 0, 0, 0, 0xEE, 0x04, 0x02, 0x05, 'p', 0x06, 0x02,
                                          0x00, 0x78, 0, 0});
    while (noise_on) {
      veth0.send(other);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  signal_all("lldpd", SIGSTOP);
  bool forgotten = wait_for([&] { return server_entry(output, chassis).empty(); }, 15000);
  double gone = wall_seconds();
  noise_on = false;
  noise.join();
  double last = cap->last_arrival([&](const bytes &f) {
    if (!is_ethertype(f, 0x88CC)) return false;
    char source[18];
    std::snprintf(source, sizeof source, "%02x:%02x:%02x:%02x:%02x:%02x", f[6], f[7], f[8], f[9], f[10], f[11]);
    return source == chassis;
  });
  return forgotten && last > 0 ? gone - last : -1;
}

class DiscoveryPeers : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(prepare()) << problem; }
};

}  // namespace

TEST_F(DiscoveryPeers, TsharkReadsLldpFrame) {
  capture cap("veth1");
  result r = run({utilbox(), "lldp-send", "-i", "veth0", "-j", config_file("full.json", FULL_CONFIG)});
  ASSERT_EQ(r.status, 0) << r.err;
  bytes frame;
  ASSERT_TRUE(cap.next([](const bytes &f) { return is_ethertype(f, 0x88CC); }, &frame));
  auto rows = tshark_fields({frame}, {"eth.dst", "eth.src", "lldp.chassis.subtype", "lldp.chassis.id.mac",
                                      "lldp.port.subtype", "lldp.port.id", "lldp.time_to_live", "lldp.port.desc",
                                      "lldp.tlv.system.name", "lldp.tlv.system.desc", "lldp.mgn.addr.ip4",
                                      "lldp.mgn.addr.ip6", "lldp.mgn.interface.subtype",
                                      "lldp.mgn.interface.number", "lldp.ieee.802_1.vlan.id",
                                      "lldp.ieee.802_1.vlan.name", "lldp.tlv.type"});
  ASSERT_EQ(rows.size(), 1u);
  std::string mac = mac_of("veth0"), index = std::to_string(index_of("veth0"));
  EXPECT_EQ(rows[0], (std::vector<std::string>{"01:80:c2:00:00:03", mac, "4", mac, "1", "veth0", "180", "uplink",
                                               "bridge-a", "60 GHz bridge", "192.0.2.7", "2001:db8::7", "2,2",
                                               index + "," + index, "100", "Management",
                                               "1,2,3,4,5,6,8,8,127,0"}));
}

TEST_F(DiscoveryPeers, TsharkReadsCdpFramesOfOddAndEvenLength) {
  capture cap("veth1");
  std::vector<bytes> frames;
  // System names of 1 and 2 bytes give CDP parts of odd and even length.
  for (const char *name : {"a", "ab"}) {
    std::string config = std::string(R"({"hostname": "br-host", "software": "1.2.3", "board": "tvx60",
        "vlan": 42, "location": "roof", "ip": "192.0.2.7", "description": "not in CDP", "name": ")") +
                         name + "\"}";
    result r = run({utilbox(), "cdp-send", "-i", "veth0", "-j", config_file("cdp.json", config)});
    ASSERT_EQ(r.status, 0) << r.err;
    bytes frame;
    ASSERT_TRUE(cap.next(is_cdp, &frame));
    frames.push_back(frame);
  }
  EXPECT_EQ((frames[0].size() - 22) % 2, 1u);
  EXPECT_EQ((frames[1].size() - 22) % 2, 0u);
  auto rows = tshark_fields(frames, {"eth.src", "cdp.version", "cdp.ttl", "cdp.checksum.status", "cdp.deviceid",
                                     "cdp.portid", "cdp.software_version", "cdp.platform", "cdp.native_vlan",
                                     "cdp.system_name", "cdp.location", "cdp.nrgyz.ip_address", "cdp.capabilities.trans_bridge", "cdp.tlv.type"});
  ASSERT_EQ(rows.size(), 2u);
  const std::string mac = mac_of("veth0");
  const char *names[] = {"a", "ab"};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(rows[i], (std::vector<std::string>{mac, "2", "180", "1" /* good */, "br-host", "veth0", "1.2.3",
                                                 "tvx60", "42", names[i], "roof", "192.0.2.7", "1",
                                                 "0x0001,0x0003,0x0004,0x0005,0x0006,0x000a,0x0014,0x0017,0x0002"}))
        << "frame " << i;
  }
}

// The checksum of every last byte value, on CDP parts of odd and even length
// (the address's last byte ends the frame): 512 frames of the frame builder,
// one tshark run.
TEST_F(DiscoveryPeers, TsharkAcceptsTheCdpChecksumOfEveryLastByte) {
  const sender_iface iface = {"veth0", 2, {0x02, 0x00, 0x00, 0x00, 0x00, 0x01}};
  std::vector<bytes> frames;
  std::vector<std::string> what;
  for (const char *name : {"a", "ab"}) {
    for (int last = 0; last < 256; ++last) {
      std::string config = std::string("{\"name\": \"") + name + "\", \"ip\": \"192.0.2." + std::to_string(last) + "\"}";
      json_t *root = json_loads(config.c_str(), 0, nullptr);
      ASSERT_NE(root, nullptr) << config;
      frame f;
      cdp_send_build(&f, root, &iface);
      json_decref(root);
      ASSERT_EQ(f.data[f.len - 1], last) << config;
      frames.emplace_back(f.data, f.data + f.len);
      what.push_back(std::string((f.len - CDP_HEADER_OFFSET) % 2 ? "odd" : "even") + " length, last byte " +
                     std::to_string(last));
    }
  }
  EXPECT_NE(what.front().substr(0, 3), what.back().substr(0, 3)) << "both parities";
  auto rows = tshark_fields(frames, {"cdp.checksum.status"});
  ASSERT_EQ(rows.size(), frames.size());
  std::vector<std::string> bad;
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i][0] != "1" /* good */) bad.push_back(what[i] + ": status " + rows[i][0]);
  EXPECT_EQ(bad, std::vector<std::string>{}) << bad.size() << " of " << frames.size() << " frames";
}

TEST_F(DiscoveryPeers, TsharkReadsMndpDatagramsWithTheirSequence) {
  capture cap("veth1");
  unlink("/var/run/mndp_sequence_veth0");
  std::vector<bytes> frames;
  for (int i = 0; i < 2; ++i) {
    result r = run({utilbox(), "mndp-send", "-i", "veth0", "-j", config_file("full.json", FULL_CONFIG)});
    ASSERT_EQ(r.status, 0) << r.err;
    bytes frame;
    ASSERT_TRUE(cap.next(is_mndp, &frame));
    frames.push_back(frame);
  }
  EXPECT_EQ(read_file("/var/run/mndp_sequence_veth0"), std::string("\x01\x00", 2));
  auto rows = tshark_fields(frames, {"ip.dst", "udp.srcport", "udp.dstport", "mndp.header.seqno", "mndp.mac",
                                     "mndp.identity", "mndp.version", "mndp.platform", "mndp.board"});
  ASSERT_EQ(rows.size(), 2u);
  const std::string mac = mac_of("veth0");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(rows[i], (std::vector<std::string>{"255.255.255.255", "5678", "5678", std::to_string(i), mac,
                                                 "bridge-a", "1.2.3", "br-host", "tvx60"}))
        << "datagram " << i;
  }
}

TEST_F(DiscoveryPeers, SendersRefuseBadInputBeforeSending) {
  capture cap("veth1");
  struct bad_case {
    const char *applet;
    std::string config;
    const char *message;
  } cases[] = {
      {"lldp-send", "{\"name\": \"" + std::string(512, 'n') + "\"}", "invalid value length: 512"},
      {"cdp-send", "{\"board\": \"" + std::string(513, 'b') + "\"}", "invalid value length: 513"},
      {"mndp-send", "{\"name\": \"" + std::string(513, 'n') + "\"}", "invalid value length: 513"},
      {"cdp-send", R"({"ip": "300.1.1.1"})", "Bad ip convertation"},
      {"lldp-send", "{\"name\": 1", "error: could not parse root"},
  };
  for (const bad_case &c : cases) {
    // Also on a second, good interface: nothing goes out on either.
    result r = run({utilbox(), c.applet, "-i", "veth0", "-i", "lnk0", "-j", config_file("bad.json", c.config)});
    EXPECT_EQ(r.status, 1) << c.applet;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.applet << ": " << r.err;
  }
  result r = run({utilbox(), "lldp-send", "-i", "veth0", "-i", "nosuch9", "-j", config_file("full.json", FULL_CONFIG)});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("invalid interface name: nosuch9"), std::string::npos) << r.err;
  bytes frame;
  EXPECT_FALSE(cap.next([](const bytes &f) { return is_ethertype(f, 0x88CC) || is_cdp(f) || is_mndp(f); }, &frame,
                        1500))
      << "a frame went out although the run failed";
}

// lldpd keeps one neighbour per sender on a port: the CDP frame is checked
// first, then the LLDP frame that takes its place.
TEST_F(DiscoveryPeers, LldpdListsOurCdpAndLldpFrames) {
  background lldpd;
  start_lldpd(&lldpd, true);
  std::string config = config_file("full.json", FULL_CONFIG);
  json_t *root = nullptr;
  json_t *neighbour = nullptr;
  // lldpd may still be bringing lnk1 up: send again until it is listed.
  auto listed_via = [&](const char *applet, const char *via) {
    return wait_for(
        [&] {
          run({utilbox(), applet, "-i", "lnk0", "-j", config});
          json_decref(root);
          root = lldpcli({"show", "neighbors", "details"});
          std::vector<json_t *> found = lldpd_neighbours(root);
          neighbour = found.size() == 1 ? found[0] : nullptr;
          return text_at(neighbour, {"via"}) == via;
        },
        20000);
  };
  ASSERT_TRUE(listed_via("cdp-send", "CDPv2")) << text_at(root, {}) << lldpd.err();
  std::string description = text_at(neighbour, {"chassis", "br-host", "descr"});
  EXPECT_NE(description.find("tvx60"), std::string::npos) << description;
  EXPECT_NE(description.find("1.2.3"), std::string::npos) << description;
  EXPECT_EQ(text_at(neighbour, {"chassis", "br-host", "capability", "type"}), "Bridge");
  EXPECT_EQ(text_at(neighbour, {"chassis", "br-host", "mgmt-ip"}), "192.0.2.7");
  EXPECT_EQ(text_at(neighbour, {"port", "id", "value"}), "lnk0");
  EXPECT_EQ(text_at(neighbour, {"port", "ttl"}), "180");

  ASSERT_TRUE(listed_via("lldp-send", "LLDP")) << text_at(root, {}) << lldpd.err();
  const std::string mac = mac_of("lnk0"), index = std::to_string(index_of("lnk0"));
  EXPECT_EQ(text_at(neighbour, {"chassis", "bridge-a", "id"}), R"({"type":"mac","value":")" + mac + "\"}");
  EXPECT_EQ(text_at(neighbour, {"chassis", "bridge-a", "descr"}), "60 GHz bridge");
  EXPECT_EQ(text_at(neighbour, {"chassis", "bridge-a", "mgmt-ip"}), R"(["192.0.2.7","2001:db8::7"])");
  EXPECT_EQ(text_at(neighbour, {"chassis", "bridge-a", "mgmt-iface"}), "[\"" + index + "\",\"" + index + "\"]");
  EXPECT_EQ(text_at(neighbour, {"port", "id"}), R"({"type":"ifalias","value":"lnk0"})");
  EXPECT_EQ(text_at(neighbour, {"port", "descr"}), "uplink");
  EXPECT_EQ(text_at(neighbour, {"port", "ttl"}), "180");
  EXPECT_EQ(text_at(neighbour, {"vlan", "vlan-id"}), "100");
  EXPECT_EQ(text_at(neighbour, {"vlan", "value"}), "Management");
  json_decref(root);
  EXPECT_EQ(lldpd.stop(SIGTERM), 0);
}

TEST_F(DiscoveryPeers, LldpServerRecordsLldpdAndForgetsIt) {
  std::string output = std::string(WORK) + "/lldp_server.json";
  background server;
  server.start({utilbox(), "lldp-server", "-j", output}, "lldp-server");
  const std::string chassis = mac_of("lnk1", true);
  const std::string index = std::to_string(index_of("lnk1", true));
  char host[256] = {};
  gethostname(host, sizeof host - 1);

  // A short TTL: 1 second between frames, held 3 times. The frames are
  // captured on our side to tell when the last one came.
  const char SHORT_TTL[] = "configure lldp tx-interval 1\nconfigure lldp tx-hold 3\n";
  auto cap = std::make_unique<capture>("lnk0");
  background lldpd;
  start_lldpd(&lldpd, false, SHORT_TTL);
  auto ttl_listed = [&] {
    json_t *entry = json_loads(server_entry(output, chassis).c_str(), 0, nullptr);
    std::string ttl = text_at(entry, {"ttl"});
    json_decref(entry);
    return ttl;
  };
  ASSERT_TRUE(wait_for([&] { return ttl_listed() == "3"; }, 20000))
      << server_entry(output, chassis) << server.err();
  json_t *entry = json_loads(server_entry(output, chassis).c_str(), 0, nullptr);
  const char *keys[] = {"chassis_id", "remote_port_id", "local_port_id", "ttl", "port_description",
                        "system_name", "system_description", "capabilities", "management", "management_ipv6"};
  std::vector<std::string> members;
  for (void *it = json_object_iter(entry); it; it = json_object_iter_next(entry, it))
    members.push_back(json_object_iter_key(it));
  EXPECT_EQ(members, std::vector<std::string>(std::begin(keys), std::end(keys)));
  EXPECT_EQ(text_at(entry, {"remote_port_id"}), chassis);  // lldpd names its port by MAC address
  EXPECT_EQ(text_at(entry, {"local_port_id"}), "lnk0");
  EXPECT_EQ(text_at(entry, {"port_description"}), "lnk1");
  EXPECT_EQ(text_at(entry, {"system_name"}), host);
  EXPECT_NE(text_at(entry, {"system_description"}), "");
  EXPECT_EQ(text_at(entry, {"management"}),
            R"({"address_subtype":"ipv4","address":"198.51.100.2","interface_subtype":"ifIndex","interface_number":)" +
                index + "}");
  EXPECT_EQ(text_at(entry, {"management_ipv6", "address_subtype_ipv6"}), "ipv6");
  EXPECT_EQ(text_at(entry, {"capabilities", "station_only"}), "true");
  json_decref(entry);

  // Gone without a goodbye (all its processes frozen): forgotten once its TTL
  // of 3 seconds has run out after the last frame that came from it, at most
  // about 2 seconds later (the server wakes up at least every 2 seconds).
  // Once on a quiet link, once while another neighbour's frames wake the
  // server every 20 ms.
  for (bool busy : {false, true}) {
    SCOPED_TRACE(busy ? "busy link" : "quiet link");
    if (busy) {
      cap = std::make_unique<capture>("lnk0");
      start_lldpd(&lldpd, false, SHORT_TTL);
      ASSERT_TRUE(wait_for([&] { return ttl_listed() == "3"; }, 20000)) << server_entry(output, chassis);
    }
    double seconds = seconds_to_forget_frozen_lldpd(cap.get(), output, chassis, busy);
    ASSERT_GE(seconds, 0) << "not forgotten, or no frame of lldpd captured";
    EXPECT_GE(seconds, 3.0) << "removed before its TTL ran out";
    EXPECT_LE(seconds, 5.0) << "kept more than 2 seconds after its TTL ran out";
    signal_all("lldpd", SIGKILL);
    lldpd.stop(SIGKILL);
  }

  // A goodbye (lldpd's shutdown frame carries TTL 0) removes it at once,
  // long before the default TTL of 120 seconds.
  start_lldpd(&lldpd, false);
  ASSERT_TRUE(wait_for([&] { return !server_entry(output, chassis).empty(); }, 20000));
  // lldpd's own exit status is not the matter here (under load its monitor
  // has been seen to end with 1 after sending the goodbye): the removal is.
  lldpd.stop(SIGTERM);
  EXPECT_TRUE(wait_for([&] { return server_entry(output, chassis).empty(); }, 10000))
      << "no goodbye seen: " << lldpd.err();
  EXPECT_EQ(server.stop(SIGINT), 0) << server.err();
}

TEST_F(DiscoveryPeers, LldpServerRecordsOurSenderAndSurvivesBadAndManyNeighbours) {
  std::string output = std::string(WORK) + "/lldp_server2.json";
  background server;
  server.start({utilbox(), "lldp-server", "-j", output}, "lldp-server2");
  ASSERT_TRUE(wait_for([&] { return server_count(output) == 0; }, 10000));
  // Our own sender from the peer's side.
  const std::string chassis = mac_of("lnk1", true);
  std::string config = config_file("full.json", FULL_CONFIG);
  ASSERT_TRUE(wait_for(
      [&] {
        in_peer({utilbox(), "lldp-send", "-i", "lnk1", "-j", config});
        return !server_entry(output, chassis).empty();
      },
      10000));
  const std::string index = std::to_string(index_of("lnk1", true));
  EXPECT_EQ(server_entry(output, chassis),
            R"({"chassis_id":")" + chassis +
                R"(","remote_port_id":"lnk1","local_port_id":"lnk0","ttl":180,"port_description":"uplink",)"
                R"("system_name":"bridge-a","system_description":"60 GHz bridge",)"
                R"("management":{"address_subtype":"ipv4","address":"192.0.2.7","interface_subtype":"ifIndex","interface_number":)" +
                index +
                R"(},"management_ipv6":{"address_subtype_ipv6":"ipv6","address_ipv6":"2001:db8::7","interface_subtype":"ifIndex","interface_number":)" +
                index + R"(},"vlan":{"id":100,"name":"Management"}})");

  // Frames injected on veth0 reach the server on veth1.
  injector veth0("veth0");
  auto send_frame = [&](const bytes &f) { return veth0.send(f); };
  auto frame_from = lldp_frame;
  const bytes good_head = {0x02, 0x07, 0x04, 0x06, 0x00, 0x00, 0x00, 0x00, 0x01,  // chassis
                           0x04, 0x02, 0x05, 'p',                                 // port
                           0x06, 0x02, 0x00, 0x78};                               // TTL 120
  // The marker: a known sender whose system name changes; once the file
  // shows the new name, every frame sent before it has been taken in.
  int marker_round = 0;
  auto marker_seen = [&] {
    std::string name = "marker-" + std::to_string(++marker_round);
    bytes tlvs = good_head;
    tlvs[8] = 0xFF;  // chassis 06:00:00:00:00:ff
    tlvs.push_back(0x0A);
    tlvs.push_back(uint8_t(name.size()));
    tlvs.insert(tlvs.end(), name.begin(), name.end());
    tlvs.insert(tlvs.end(), {0, 0});
    bytes marker = frame_from(0xFFFFFF, tlvs);
    return wait_for(
        [&] {
          send_frame(marker);
          return server_entry(output, "06:00:00:00:00:ff").find(name) != std::string::npos;
        },
        20000);
  };
  ASSERT_TRUE(marker_seen());

  // Malformed frames from new senders leave no record.
  std::mt19937 random(15);
  std::vector<bytes> malformed = {
      {0x02, 0x40, 0x04, 0x01},                                      // chassis length past the end
      {0x02, 0x00, 0x04, 0x02, 0x05, 'p', 0x06, 0x02, 0x00, 0x78},  // zero-length chassis
      {0x02, 0x07, 0x04, 0, 0, 0, 0, 0, 1, 0x04, 0x00, 0x06, 0x00},  // zero-length port, cut TTL
      {0x02, 0x07, 0x04, 0, 0, 0, 0, 0, 1, 0x04, 0x02, 0x05, 'p', 0x06, 0x03, 0, 0, 1},  // 3-byte TTL
  };
  for (int i = 0; i < 300; ++i) {
    bytes noise(random() % 200);
    for (uint8_t &b : noise) b = uint8_t(random());
    malformed.push_back(noise);
  }
  for (size_t i = 0; i < malformed.size(); ++i) send_frame(frame_from(0x100000 + uint32_t(i), malformed[i]));
  ASSERT_TRUE(marker_seen());
  EXPECT_EQ(server_count(output), 2u) << "our sender and the marker only";

  // A TTL of 0 is forgotten at the pass that takes it in.
  bytes ttl0 = good_head;
  ttl0[15] = ttl0[16] = 0;
  ttl0.insert(ttl0.end(), {0, 0});
  send_frame(frame_from(0x200000, ttl0));
  ASSERT_TRUE(marker_seen());
  EXPECT_EQ(server_count(output), 2u);

  // 10 000 new senders: the table stops at 200, known senders still refresh.
  bytes minimal = good_head;
  minimal.insert(minimal.end(), {0, 0});
  for (uint32_t i = 0; i < 10000; ++i) {
    send_frame(frame_from(0x300000 + i, minimal));
    if (i % 50 == 49 && i < 300) {
      ASSERT_TRUE(marker_seen());  // paced until the table is full
    }
  }
  ASSERT_TRUE(marker_seen()) << "a known sender is still refreshed";
  EXPECT_EQ(server_count(output), 200u);
  EXPECT_TRUE(server.running());
  EXPECT_EQ(server.stop(SIGINT), 0) << server.err();
}

// An LLDPDU of 1500 bytes, the largest there is, makes a frame of 1514. A
// longer frame is refused whole, with a log line: cut to the buffer, its
// head would pass for a good frame (every one below has its TLVs end at
// the 1500th byte of the LLDPDU).
TEST_F(DiscoveryPeers, LldpServerListsTheLargestLldpduAndRefusesLongerFrames) {
  ASSERT_TRUE(shell("ip link set veth0 mtu 9000 && ip link set veth1 mtu 9000")) << problem;
  std::string output = std::string(WORK) + "/lldp_server_large.json";
  background server;
  start_server_logging(&server, output, "lldp-server-large");
  ASSERT_TRUE(wait_for([&] { return server_count(output) == 0; }, 10000)) << server.out();
  injector veth0("veth0");
  bytes jumbo_tail;
  pad_lldp_tlvs(&jumbo_tail, 6500);
  // A known neighbour first.
  ASSERT_TRUE(veth0.send(lldpdu(0x0B, lldp_tlv(5, "before"), 17 + 8, {})));
  ASSERT_TRUE(wait_for([&] { return server_entry(output, "06:00:00:00:00:0b").find("before") != std::string::npos; },
                       10000))
      << server.out();

  const bytes last = lldp_tlv(6, "the last bytes");
  const struct {
    bytes frame;
    size_t size;
  } frames[] = {
      {lldpdu(0x0B, {}, 1500, lldp_tlv(5, "after")), 14 + 1509},  // the known neighbour
      {lldpdu(0x0C, {}, 1500, {}), 14 + 1502},                   // only the End TLV past the 1500th byte
      {lldpdu(0x0D, {}, 1500, jumbo_tail), 14 + 8002},
      {lldpdu(0x0A, lldp_tlv(5, "largest"), 1500 - 2 - last.size(), last), 14 + 1500},  // last: all before it are in
  };
  for (const auto &f : frames) {
    ASSERT_EQ(f.frame.size(), f.size);
    ASSERT_TRUE(veth0.send(f.frame)) << f.size << ": " << std::strerror(errno);
  }
  ASSERT_TRUE(wait_for([&] { return !server_entry(output, "06:00:00:00:00:0a").empty(); }, 10000))
      << "the largest LLDPDU is not listed\n"
      << server.out();
  json_t *largest = json_loads(server_entry(output, "06:00:00:00:00:0a").c_str(), 0, nullptr);
  EXPECT_EQ(text_at(largest, {"system_name"}), "largest");
  EXPECT_EQ(text_at(largest, {"system_description"}), "the last bytes");
  json_decref(largest);
  EXPECT_NE(server_entry(output, "06:00:00:00:00:0b").find(R"("system_name":"before")"), std::string::npos)
      << "a refused frame changed a known neighbour: " << server_entry(output, "06:00:00:00:00:0b");
  EXPECT_EQ(server_count(output), 2u) << "the longer frames' senders are not listed";
  for (const char *line : {"Frame of 1523 bytes from 06:00:00:00:00:0b refused",
                           "Frame of 1516 bytes from 06:00:00:00:00:0c refused",
                           "Frame of 8016 bytes from 06:00:00:00:00:0d refused"}) {
    EXPECT_TRUE(wait_for([&] { return server.out().find(line) != std::string::npos; }, 5000))
        << line << " is not in the log:\n"
        << server.out();
  }
  EXPECT_EQ(server.out().find("Failed to parse"), std::string::npos) << server.out();
  EXPECT_EQ(stop_server_logging(&server), 0) << server.out();
}

// Texts that are not UTF-8 (a local interface name, a neighbour's system
// name in Latin-1) keep their UTF-8 characters; each other byte reads "?".
TEST_F(DiscoveryPeers, LldpServerWritesTextsThatAreNotUtf8) {
  const std::string local = "n\xc3\xa9\xff" "0";  // "né", a byte that is never UTF-8, "0"
  ASSERT_EQ(run({"ip", "link", "add", local, "type", "veth", "peer", "name", "nu1"}).status, 0);
  ASSERT_EQ(run({"ip", "link", "set", local, "up"}).status, 0);
  ASSERT_EQ(run({"ip", "link", "set", "nu1", "up"}).status, 0);
  std::string output = std::string(WORK) + "/lldp_server3.json";
  background server;
  server.start({utilbox(), "lldp-server", "-j", output}, "lldp-server3");
  ASSERT_TRUE(wait_for([&] { return server_count(output) == 0; }, 10000)) << server.err();

  const std::string name = "B\xc3\xbcro B\xfcro";  // "Büro" in UTF-8, then in Latin-1
  bytes frame = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E, 0x06, 0x00, 0x00, 0x00, 0x00, 0xAB, 0x88, 0xCC,
                 0x02, 0x07, 0x04, 0x06, 0x00, 0x00, 0x00, 0x00, 0xAB,  // chassis
                 0x04, 0x02, 0x05, 'p',                                 // port
                 0x06, 0x02, 0x00, 0x78,                                // TTL 120
                 0x0A, uint8_t(name.size())};                           // system name
  for (char c : name + std::string(2, '\0')) frame.push_back(uint8_t(c));  // and the end
  int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(0x88CC));
  sockaddr_ll to = {};
  to.sll_family = AF_PACKET;
  to.sll_ifindex = int(if_nametoindex("nu1"));
  to.sll_halen = 6;
  ASSERT_TRUE(wait_for(
      [&] {
        sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
        return !server_entry(output, "06:00:00:00:00:ab").empty();
      },
      10000))
      << server.err();
  close(fd);
  EXPECT_EQ(server_entry(output, "06:00:00:00:00:ab"),
            R"({"chassis_id":"06:00:00:00:00:ab","remote_port_id":"p","local_port_id":")"
            "n\xc3\xa9?0"
            R"(","ttl":120,"port_description":"","system_name":")"
            "B\xc3\xbcro B?ro"
            R"(","system_description":""})");
  EXPECT_TRUE(server.running());
  EXPECT_EQ(server.stop(SIGINT), 0) << server.err();
  run({"ip", "link", "del", "nu1"});
}

TEST_F(DiscoveryPeers, LldpServerCommandLine) {
  result usage = run({utilbox(), "lldp-server", "-h"});
  EXPECT_EQ(usage.status, 0);
  EXPECT_EQ(usage.err, "Usage: lldp-server [-jh]\n\t-j              json config\n"
                       "\t-h              display usage and exit\n");
  // Without "-j" the server runs until its first output step. Its log goes
  // to standard error only on a terminal, so `script` lends it one.
  std::string levels = config_file("levels.conf", "lldp-server*=info\n");
  result missing = run({"script", "-qefc", "env LOG4CONF=" + levels + " " + utilbox() + " lldp-server", "/dev/null"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.out.find("No filename provided"), std::string::npos) << missing.out;
  EXPECT_NE(missing.out.find("missing dump args"), std::string::npos) << missing.out;
}
