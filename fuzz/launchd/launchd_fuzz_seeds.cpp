// Seeds of the launchd fuzz targets, one input per file:
//   launchd_fuzz_seeds definition|uevent|route|feed <corpus folder>
// definition: service and uevent definitions like the ones the tests install;
// uevent: datagrams of this machine's devices, made of their sysfs "uevent"
// files the way the kernel builds them; route: the kernel's own RTM_NEWLINK
// messages, taken from a link dump, and a dump datagram with NLMSG_DONE;
// feed: event requests and subscribe requests as evfeed and clients send them.
#include <dirent.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "../TvxFuzzSeedFile.h"
#include <vector>

namespace {

// Each generator adds its inputs to this one corpus, and main sets its folder before any generator
// runs; routes also reads its written count.
TvxFuzzCorpus corpus;

void seed(const std::string &bytes) {
  corpus.add("seed", bytes);
}

// These are the same texts the definition target reads as each service kind and as a uevent
// definition. The "period": "0" text probes the periodic bound, and the last two carry uevent
// properties and attributes.
void definitions() {
  seed(R"({"task": {"command": "/bin/sleep 100", "output": "/tmp/out", "errorOutput": "/tmp/err",
           "signal": "sigusr1", "retryCount": 5, "retryDelay": 200}})");
  seed(R"({"task": {"command": "/bin/date", "period": "60", "delayFirstRun": true, "input": "/tmp/in"}})");
  seed(R"({"task": {"command": "/sbin/on-link", "events": ["link-up", "link-down", "*"], "concurrent": 2}})");
  seed(R"({"task": {"command": "x", "period": "0"}})");
  seed(R"({"event": "lan-up", "properties": {"ACTION": "add", "SUBSYSTEM": "net"},
           "attributes": {"address": "02:11"}})");
  seed(R"({"event": "tty", "properties": {"SUBSYSTEM": "tty", "DEVNAME": "ttyS0"}})");
}

// "add@<devpath>", ACTION, DEVPATH, SUBSYSTEM, the device's uevent lines, SEQNUM.
void uevent_of(const std::string &devpath, const std::string &subsystem, unsigned seqnum) {
  // A device without a readable uevent file gives no seed.
  std::ifstream file("/sys" + devpath + "/uevent");
  if (!file) return;
  // Every field ends in a NUL, so for lo the datagram starts
  // "add@/devices/virtual/net/lo\0ACTION=add\0DEVPATH=...".
  std::string datagram = "add@" + devpath;
  datagram += '\0';
  for (const std::string &pair : {std::string("ACTION=add"), "DEVPATH=" + devpath, "SUBSYSTEM=" + subsystem}) {
    datagram += pair;
    datagram += '\0';
  }
  // getline drops the newline, and the NUL takes its place as the field end.
  for (std::string line; std::getline(file, line);) {
    datagram += line;
    datagram += '\0';
  }
  datagram += "SEQNUM=" + std::to_string(seqnum);
  datagram += '\0';
  seed(datagram);
}

void uevents() {
  // One counter runs across all three classes, so every datagram gets its own SEQNUM: 4000, 4001,
  // and so on.
  unsigned seqnum = 4000;
  for (const char *class_dir : {"/sys/class/net", "/sys/class/mem", "/sys/class/tty"}) {
    DIR *dir = opendir(class_dir);
    if (dir == nullptr) continue;
    int taken = 0;
    while (dirent *entry = readdir(dir)) {
      // After three devices of a class the loop still reads the directory to its end but skips
      // every entry.
      if (entry->d_name[0] == '.' || taken == 3) continue;
      char target[512];
      std::string link = std::string(class_dir) + "/" + entry->d_name;
      // readlink writes no terminator, so one byte is kept back for the NUL added below.
      ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
      if (length <= 0) continue;
      target[length] = '\0';
      // "../../devices/virtual/net/lo" -> "/devices/virtual/net/lo"
      const char *devices = std::strstr(target, "/devices/");
      if (devices == nullptr) continue;
      // The class directory's last part becomes SUBSYSTEM, e.g. "net" from "/sys/class/net".
      uevent_of(devices, std::strrchr(class_dir, '/') + 1, seqnum++);
      ++taken;
    }
    closedir(dir);
  }
}

void routes() {
  // Without a route socket there are no route seeds, so the generator stops with status 1.
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) {
    std::perror("netlink socket");
    std::exit(1);
  }
  // A zeroed header plus ifinfomsg with AF_UNSPEC and NLM_F_DUMP asks the kernel for every link.
  struct {
    nlmsghdr header;
    ifinfomsg info;
  } request = {};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = RTM_GETLINK;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = 1;
  request.info.ifi_family = AF_UNSPEC;
  if (send(fd, &request, sizeof request, 0) != ssize_t(sizeof request)) {
    std::perror("netlink send");
    std::exit(1);
  }
  std::vector<char> buffer(1 << 16);
  for (bool done = false; !done;) {
    ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
    if (got <= 0) break;
    // Each received datagram is seeded whole, the one ending in NLMSG_DONE included.
    seed(std::string(buffer.data(), size_t(got)));  // the datagram as received
    size_t left = size_t(got);
    // NLMSG_OK and NLMSG_NEXT walk the messages and shrink left, so the walk stays inside the
    // received bytes.
    for (auto *message = reinterpret_cast<nlmsghdr *>(buffer.data()); NLMSG_OK(message, left);
         message = NLMSG_NEXT(message, left)) {
      if (message->nlmsg_type == NLMSG_DONE || message->nlmsg_type == NLMSG_ERROR) {
        done = true;
        break;
      }
      // Single messages are added only while the corpus holds fewer than 12 files, datagrams
      // included.
      if (corpus.written < 12) seed(std::string(reinterpret_cast<char *>(message), message->nlmsg_len));
    }
  }
  close(fd);
}

void feed() {
  using namespace std::string_literals;
  // The s suffix makes a std::string, so '\0' is appended as a NUL separator rather than added to
  // a pointer.
  seed(R"({"event":{"name":"one"}})"s + '\0' + R"({"event":{"name":"two","data":"text"}})");
  seed(R"({"event":{"name":"config","data":{"key":[1,2.5,true,null]}}})");
  // A newline separates the two subscribe requests in the stream.
  seed(R"({"subscribe":{"name":"client","events":["link-up","*"]}})"s + "\n" +
       R"({"subscribe":{"name":"client","events":["interface-create"]}})");
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s definition|uevent|route|feed <corpus>\n", argv[0]);
    return 2;
  }
  corpus.folder = argv[2];
  std::string kind = argv[1];
  if (kind == "definition") definitions();
  else if (kind == "uevent") uevents();
  else if (kind == "route") routes();
  else if (kind == "feed") feed();
  else return 2;
  return 0;
}
