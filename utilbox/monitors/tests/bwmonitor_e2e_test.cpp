// `bwmonitor` against frames sent over the test's veth pair: printed rates,
// and the two JSON files read over and over while they are being replaced.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <jansson.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "iflist.h"
#include "monitor_env.h"

namespace {

// 2^20. The monitor file's real Mb/s times this value gives the precise file's integer bits per
// second.
constexpr double MEGABIT = 1048576.0;

// A process killed by a signal gives -1, which never matches the expected 0.
int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// Returns 0 when the interface is not listed. A failed read is reported by EXPECT but does not
// stop the test.
uint64_t tx_bytes_now(const char *name) {
  iflist list = {};
  EXPECT_EQ(iflist_read(&list), 0);
  const iflist_iface *iface = iflist_find(&list, name);
  uint64_t bytes = iface ? iface->counters.tx_bytes : 0;
  iflist_free(&list);
  return bytes;
}

// The rate lines of one period: "name:\tTX, Mbps: x\tRX, Mbps: y".
struct rate_line {
  std::string name;
  double tx, rx;
};

// Lines in [first, first + count) that do not match the rate format are skipped, so the block can
// be shorter and callers check its size. `%31[^:]` keeps a name within the 32-byte buffer.
std::vector<rate_line> parse_block(const std::vector<std::string> &lines, size_t first, size_t count) {
  std::vector<rate_line> block;
  for (size_t i = first; i < first + count && i < lines.size(); i++) {
    char name[32];
    rate_line line;
    if (std::sscanf(lines[i].c_str(), "%31[^:]:\tTX, Mbps: %lf\tRX, Mbps: %lf", name, &line.tx, &line.rx) == 3) {
      line.name = name;
      block.push_back(line);
    }
  }
  return block;
}

TEST(BwmonitorTest, PrintedRatesOfTheNamedInterfaces) {
  background_program bwmonitor({"bwmonitor", "-i", "tvb0,tva0", "-p", "1"});
  // Two lines make the first block, which holds the period before anything was sent.
  ASSERT_TRUE(bwmonitor.wait_out("\n", 2)) << bwmonitor.err();
  EXPECT_THAT(bwmonitor.out(), testing::StartsWith("tvb0:\tTX, Mbps: 0.00\tRX, Mbps: 0.00\n"
                                                   "tva0:\tTX, Mbps: 0.00\tRX, Mbps: 0.00\n"));
  // One megabit (2^20 bits) out of tva0 into tvb0.
  ASSERT_TRUE(send_frames("tva0", 128, 1024));
  ASSERT_TRUE(bwmonitor.wait_out("\n", 4));
  std::vector<rate_line> block = parse_block(lines_of(bwmonitor.out()), 2, 2);
  ASSERT_EQ(block.size(), 2u) << bwmonitor.out();
  EXPECT_EQ(block[0].name, "tvb0");
  EXPECT_EQ(block[1].name, "tva0");
  // About one second passed between the samples: a late sample (a busy
  // machine) spreads the megabit over more time, never over less.
  EXPECT_GE(block[1].tx, 0.5) << bwmonitor.out();
  EXPECT_LE(block[1].tx, 1.02) << bwmonitor.out();
  // The veth peer receives every frame tva0 sends, so both ends print the same figure for the
  // period.
  EXPECT_DOUBLE_EQ(block[0].rx, block[1].tx) << "what one end sent, the other received";
  EXPECT_EQ(block[1].rx, 0.0);
  EXPECT_EQ(block[0].tx, 0.0);
  kill(bwmonitor.pid(), SIGINT);
  EXPECT_EQ(exit_code(bwmonitor.wait_exit()), 0);
  EXPECT_EQ(bwmonitor.err(), "");
}

// Each period's block starts with ESC[2J (clear the screen) and ESC[H (cursor home). StartsWith
// covers the first block and the start of the second.
TEST(BwmonitorTest, FullScreenClearsEachPeriod) {
  background_program bwmonitor({"bwmonitor", "-f", "-p", "1", "-i", "tva0"});
  ASSERT_TRUE(bwmonitor.wait_out("\n", 2));
  EXPECT_THAT(bwmonitor.out(), testing::StartsWith("\x1b[2J\x1b[Htva0:\tTX, Mbps: 0.00\tRX, Mbps: 0.00\n"
                                                   "\x1b[2J\x1b[Htva0:"));
}

TEST(BwmonitorTest, InterruptEndsTheWaitAtOnce) {
  background_program bwmonitor({"bwmonitor", "-p", "300"});
  // SIGINT is sent only after the program's handler is installed. Before that, the default action
  // would kill it and exit_code would be -1.
  ASSERT_TRUE(bwmonitor.wait_signal_handled(SIGINT));
  int64_t sent = now_ms();
  kill(bwmonitor.pid(), SIGINT);
  EXPECT_EQ(exit_code(bwmonitor.wait_exit(60000)), 0);
  EXPECT_LT(now_ms() - sent, 60000) << "long before the period of 300 s";
  // The program exits 0 with nothing printed, because the interrupt arrived long before the first
  // 300-second period ended.
  EXPECT_EQ(bwmonitor.out(), "");
}

// On failure, returns null and fills `*error` with the path and the parser's text. The caller
// releases the document with json_decref.
json_t *load(const std::string &path, std::string *error) {
  json_error_t failure;
  json_t *doc = json_load_file(path.c_str(), 0, &failure);
  if (doc == nullptr) *error = path + ": " + failure.text;
  return doc;
}

// Keys come in the order json_object_foreach visits them. The ElementsAre checks below compare
// that order.
std::vector<std::string> keys_of(json_t *object) {
  std::vector<std::string> keys;
  const char *key;
  json_t *value;
  json_object_foreach(object, key, value) keys.push_back(key);
  return keys;
}

// Lists every entry of the folder, so a leftover temporary file also shows up.
std::vector<std::string> files_in(const std::string &dir) {
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  return names;
}

// The files are read without pause while bwmonitor replaces them: every
// read must find a whole document.
TEST(BwmonitorTest, JsonFilesAlwaysParse) {
  const std::string monitor_file = "/var/run/stats/bwmonitor.json", precise_file = "/var/run/stats/bwprecise.json";
  std::filesystem::remove_all("/var/run/stats");
  background_program bwmonitor({"bwmonitor", "-d", "-p", "1"});
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::atomic<size_t> versions{0};  // files seen: each replacement is a new one
  std::vector<std::string> failures;
  // Reads run back to back, with no sleep, to catch a file at any moment of its replacement.
  // `failures` is touched only by this thread until the join.
  std::thread reader([&] {
    std::set<ino_t> seen;
    while (!stop) {
      struct stat st;
      // The loop waits until both files exist. The second stat leaves `st` holding
      // bwmonitor.json's inode.
      if (stat(precise_file.c_str(), &st) != 0 || stat(monitor_file.c_str(), &st) != 0) continue;
      // A rename installs a new inode, so the number of distinct inodes counts replacements of
      // bwmonitor.json that were seen.
      seen.insert(st.st_ino);
      versions = seen.size();
      for (const std::string &path : {monitor_file, precise_file}) {
        std::string error;
        json_t *doc = load(path, &error);
        if (doc == nullptr) failures.push_back(error);
        json_decref(doc);
        reads++;
      }
    }
  });
  // One 20-second deadline covers both waits below.
  int64_t end = now_ms() + 20000;
  while (access(precise_file.c_str(), F_OK) != 0 && now_ms() < end) usleep(5000);
  uint64_t before = tx_bytes_now("tva0");
  ASSERT_TRUE(send_frames("tva0", 200, 1000));
  uint64_t after = tx_bytes_now("tva0");
  // 200 frames of 1000 bytes move the counter by exactly 200000, which also shows that nothing
  // else left tva0 in between.
  EXPECT_EQ(after - before, 200000u);
  while (versions < 4 && now_ms() < end) usleep(5000);
  stop = true;
  reader.join();
  kill(bwmonitor.pid(), SIGINT);
  EXPECT_EQ(exit_code(bwmonitor.wait_exit()), 0) << bwmonitor.err();
  EXPECT_EQ(bwmonitor.err(), "");
  EXPECT_GE(versions, 4u);
  EXPECT_GT(reads, 0);
  EXPECT_THAT(failures, testing::IsEmpty()) << "of " << reads << " reads";
  EXPECT_THAT(files_in("/var/run/stats"), testing::UnorderedElementsAre("bwmonitor.json", "bwprecise.json"))
      << "no temporary file is left";

  // The last documents: every interface but "lo", counters as the kernel has
  // them, Mb/s the bits per second over 2^20.
  std::string error;
  // If both loads fail, `error` keeps only the second message.
  json_t *monitor = load(monitor_file, &error), *precise = load(precise_file, &error);
  ASSERT_NE(monitor, nullptr) << error;
  ASSERT_NE(precise, nullptr) << error;
  EXPECT_THAT(keys_of(monitor), testing::ElementsAre("uptime", "period", "interfaces"));
  EXPECT_THAT(keys_of(precise), testing::ElementsAre("uptime", "period", "interfaces"));
  EXPECT_EQ(json_integer_value(json_object_get(precise, "period")), 1);
  struct sysinfo info;
  sysinfo(&info);
  // The uptime is allowed a 30-second margin for the time since the last write.
  EXPECT_NEAR((double)json_integer_value(json_object_get(precise, "uptime")), (double)info.uptime, 30);
  json_t *ifaces = json_object_get(precise, "interfaces");
  EXPECT_THAT(keys_of(ifaces), testing::UnorderedElementsAre("tva0", "tvb0"));
  json_t *tva0 = json_object_get(ifaces, "tva0");
  EXPECT_THAT(keys_of(tva0), testing::ElementsAre("txRate", "rxRate", "txBytes", "rxBytes"));
  // The last document must have been written after the frames went out, with the kernel's counter
  // at the value read just after sending.
  EXPECT_EQ((uint64_t)json_integer_value(json_object_get(tva0, "txBytes")), after);
  // The peer received every byte that tva0 sent.
  EXPECT_EQ((uint64_t)json_integer_value(json_object_get(json_object_get(ifaces, "tvb0"), "rxBytes")), after);
  for (const char *name : {"tva0", "tvb0"}) {
    json_t *m = json_object_get(json_object_get(monitor, "interfaces"), name);
    json_t *p = json_object_get(ifaces, name);
    EXPECT_THAT(keys_of(m), testing::ElementsAre("txRate", "rxRate"));
    for (const char *rate : {"txRate", "rxRate"}) {
      ASSERT_TRUE(json_is_integer(json_object_get(p, rate)));
      ASSERT_TRUE(json_is_real(json_object_get(m, rate)));
      // For example, 1.0 Mb/s in the monitor file must sit within 0.5 of 1048576 in the precise
      // file.
      EXPECT_NEAR(json_real_value(json_object_get(m, rate)) * MEGABIT,
                  (double)json_integer_value(json_object_get(p, rate)), 0.5);
    }
  }
  json_decref(monitor);
  json_decref(precise);
}

// One period's precise figures after 200 kB: the byte counters moved by
// exactly that, and the rate is those bits over about one second.
TEST(BwmonitorTest, PreciseRateOfOnePeriod) {
  const std::string precise_file = "/var/run/stats/bwprecise.json";
  std::filesystem::remove_all("/var/run/stats");
  background_program bwmonitor({"bwmonitor", "-d", "-p", "1", "-i", "tva0"});
  auto tx_of = [&](const char *member) {
    std::string error;
    json_t *doc = load(precise_file, &error);
    json_int_t value = json_integer_value(json_object_get(json_object_get(json_object_get(doc, "interfaces"), "tva0"), member));
    json_decref(doc);
    return value;
  };
  auto inode = [&] {
    struct stat st;
    return stat(precise_file.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  int64_t end = now_ms() + 20000;
  while (inode() == 0 && now_ms() < end) usleep(2000);
  ino_t first = inode();
  json_int_t bytes_before = tx_of("txBytes");
  ASSERT_TRUE(send_frames("tva0", 100, 1250));
  while (inode() == first && now_ms() < end) usleep(2000);
  // 100 frames of 1250 bytes are 125000 bytes.
  EXPECT_EQ(tx_of("txBytes") - bytes_before, 125000);
  // 125000 bytes are 1000000 bits. Spread over about one second, that gives between 500000 and
  // 1020000 bits per second.
  EXPECT_GE(tx_of("txRate"), 500000);
  EXPECT_LE(tx_of("txRate"), 1020000);
}

// Holds the first open of a file in a folder by one process (a fanotify
// permission event) until released; every other open goes ahead at once.
class open_gate {
 public:
  open_gate(const char *dir, pid_t pid) : m_pid(pid) {
    // Permission events such as FAN_OPEN_PERM need a content-class group.
    m_fd = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
    EXPECT_GE(m_fd, 0) << std::strerror(errno);
    // FAN_EVENT_ON_CHILD reports opens of the files inside `dir`, not only of the folder itself.
    EXPECT_EQ(fanotify_mark(m_fd, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD, dir), 0)
        << std::strerror(errno);
    m_thread = std::thread([this] { answer_loop(); });
  }
  // The held open is released first, so the gated process can go on. The loop then sees `m_stop`
  // within its 20 ms poll.
  ~open_gate() {
    release();
    m_stop = true;
    m_thread.join();
    close(m_fd);
  }
  // The path whose open is held, once one is ("" before).
  std::string held(void) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_held_path;
  }
  // Allows the held open only once; later calls find -1 and do nothing.
  void release(void) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_held_fd >= 0) allow(m_held_fd);
    m_held_fd = -1;
  }

 private:
  // Each event carries an open descriptor to the file. It is closed after the answer is written.
  void allow(int fd) {
    fanotify_response response = {fd, FAN_ALLOW};
    EXPECT_EQ(write(m_fd, &response, sizeof response), (ssize_t)sizeof response);
    close(fd);
  }
  void answer_loop(void) {
    alignas(fanotify_event_metadata) char buf[4096];
    while (!m_stop) {
      pollfd p = {m_fd, POLLIN, 0};
      // The 20 ms timeout lets the loop notice `m_stop` even when no events arrive.
      if (poll(&p, 1, 20) <= 0) continue;
      ssize_t got = read(m_fd, buf, sizeof buf);
      if (got <= 0) continue;
      auto *event = reinterpret_cast<fanotify_event_metadata *>(buf);
      // A single read can return several events.
      for (; FAN_EVENT_OK(event, got); event = FAN_EVENT_NEXT(event, got)) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Only the first open by `m_pid` is held. Every later open, and any open by other
        // processes, is allowed at once. The held path is "?" if readlink fails.
        if (event->pid == m_pid && m_held_path.empty()) {
          char path[PATH_MAX] = {};
          ssize_t n = readlink(("/proc/self/fd/" + std::to_string(event->fd)).c_str(), path, sizeof path - 1);
          m_held_path = n > 0 ? std::string(path, (size_t)n) : "?";
          m_held_fd = event->fd;
        } else {
          allow(event->fd);
        }
      }
    }
  }
  pid_t m_pid;
  int m_fd = -1;
  int m_held_fd = -1;
  std::string m_held_path;
  // Guards `m_held_fd` and `m_held_path`, which are shared between the answering thread and the
  // test.
  std::mutex m_mutex;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// Two instances write the same files: one is held in the open of its
// temporary file while the other writes and renames its own. Each writes
// through a temporary file of its own, so neither fails nor writes into the
// file that readers see.
TEST(BwmonitorTest, TwoInstancesNeverShareATemporaryFile) {
  const std::string precise_file = "/var/run/stats/bwprecise.json";
  std::filesystem::remove_all("/var/run/stats");
  std::filesystem::create_directory("/var/run/stats");
  background_program first({"bwmonitor", "-d", "-p", "1", "-i", "tva0"});
  // Opens made by `first` before the gate exists go through. The gate holds `first`'s next open in
  // the folder.
  open_gate gate("/var/run/stats", first.pid());
  background_program second({"bwmonitor", "-d", "-p", "1", "-i", "tvb0"});
  auto precise_names = [&] {
    std::string error;
    json_t *doc = load(precise_file, &error);
    std::vector<std::string> names = keys_of(json_object_get(doc, "interfaces"));
    json_decref(doc);
    return names;
  };
  int64_t end = now_ms() + 20000;
  while (gate.held().empty() && now_ms() < end) usleep(2000);
  // readlink gives the resolved path, which is a temporary name made from bwmonitor.json plus a
  // suffix.
  ASSERT_THAT(gate.held(), testing::HasSubstr("/run/stats/bwmonitor.json."));  // "/var/run" is a link
  // The second instance writes both files anew while the first waits in its
  // open.
  auto precise_inode = [&] {
    struct stat st;
    return stat(precise_file.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  ino_t at_hold = precise_inode();
  // The precise file must become a new inode that lists only tvb0, which only the second instance
  // writes.
  while ((precise_inode() == at_hold || precise_names() != std::vector<std::string>{"tvb0"}) && now_ms() < end)
    usleep(2000);
  ASSERT_EQ(precise_names(), std::vector<std::string>{"tvb0"}) << second.err();
  ASSERT_NE(precise_inode(), at_hold);
  // Once released, the first instance finishes its write, and its tva0 document replaces the
  // second's.
  gate.release();
  while (precise_names() != std::vector<std::string>{"tva0"} && now_ms() < end) usleep(2000);
  EXPECT_EQ(precise_names(), std::vector<std::string>{"tva0"}) << first.err();
  for (background_program *instance : {&first, &second}) {
    kill(instance->pid(), SIGINT);
    EXPECT_EQ(exit_code(instance->wait_exit()), 0);
    EXPECT_EQ(instance->err(), "");
  }
  // Neither instance leaves its temporary file behind.
  EXPECT_THAT(files_in("/var/run/stats"), testing::UnorderedElementsAre("bwmonitor.json", "bwprecise.json"));
}

// An interface name that is not UTF-8 keeps its UTF-8 characters; each other
// byte reads "?".
TEST(BwmonitorTest, InterfaceNamesThatAreNotUtf8) {
  const std::string name = "tv\xc3\xa9\xff";
  // The interface is created as one end of a veth pair whose peer is tvq0.
  ASSERT_EQ(std::system(("ip link add '" + name + "' type veth peer name tvq0").c_str()), 0);
  std::filesystem::remove_all("/var/run/stats");
  background_program bwmonitor({"bwmonitor", "-d", "-p", "1", "-i", name});
  std::string error;
  json_t *doc = nullptr;
  // Polls for up to 20 s until the precise file parses.
  for (int64_t end = now_ms() + 20000; doc == nullptr && now_ms() < end; usleep(5000))
    doc = load("/var/run/stats/bwprecise.json", &error);
  kill(bwmonitor.pid(), SIGINT);
  EXPECT_EQ(exit_code(bwmonitor.wait_exit()), 0);
  EXPECT_EQ(bwmonitor.err(), "");
  ASSERT_NE(doc, nullptr) << error;
  EXPECT_THAT(keys_of(json_object_get(doc, "interfaces")), testing::ElementsAre("tv\xc3\xa9?"));
  json_decref(doc);
  // Deleting one end of a veth pair also removes its peer.
  std::system("ip link del tvq0");
}

// The same text goes to stdout for -h and to stderr for an unknown option.
constexpr const char HELP[] =
    "Usage: bwmonitor [options]\n"
    "\t-h\t\t\t\tthis help\n"
    "\t-i <interface[,interface]>\tinterfaces to monitor, default all except 'lo'\n"
    "\t-p <period>\t\t\tdata collection period in seconds, default 5\n"
    "\t-d\t\t\t \tredirect output to the /var/run/stats/bwmonitor.json file\n"
    "\t-f\t\t\t\tshow output in fullscreen\n\n";

TEST(BwmonitorOptionsTest, HelpAndCommandLineErrors) {
  // Each row holds the arguments, the exit code, the expected stdout and the expected stderr. The
  // name of 16 characters is over the kernel's 15-character limit, so it is rejected for its
  // length before any lookup.
  expect_answers({
      {{"bwmonitor", "-h"}, 0, HELP, ""},
      {{"bwmonitor", "-p", "301"}, 1, "", "Valid number range for option -p is 1 - 300.\n"},
      {{"bwmonitor", "-p", "0"}, 1, "", "Valid number range for option -p is 1 - 300.\n"},
      {{"bwmonitor", "-p", "5s"}, 1, "", "Cannot parse '5s' as number.\n"},
      {{"bwmonitor", "-i", "tva0,abcdefghijklmnop"}, 1, "", "Invalid interface name length 'abcdefghijklmnop'.\n"},
      {{"bwmonitor", "-i", "tva0,nosuch0"}, 1, "", "Unknown interface 'nosuch0'.\n"},
      {{"bwmonitor", "-x"}, 1, "", HELP},
  });
}

}  // namespace
