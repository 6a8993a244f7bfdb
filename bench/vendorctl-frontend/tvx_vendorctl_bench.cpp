// Figures of the built vendorctl:
// - replay: a 64 MB event file of DeviceHostInterfaceV2 records (payloads
//   of 3 to 500 bytes) replayed by "vendorctl -j -r FILE" into /dev/null, in
//   MB of file per second, next to "cat FILE" into /dev/null (both from the
//   page cache; target: replay at least half the read rate);
// - live: events per second from the simulated driver through libnl, the
//   event transport and the JSON listener of "vendorctl -i tvx0 -e N -j",
//   counted as JSON lines arriving on a pipe (needs root: a private network
//   namespace).
#include "TvxDriverSimProcess.h"
#include "TvxVendorEventFile.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t TVX_FILE_BYTES = 64u << 20;
constexpr unsigned TVX_LIVE_EVENTS = 100000;

double since(Clock::time_point a_start) { return std::chrono::duration<double>(Clock::now() - a_start).count(); }

// Starts a program with standard output on a_out; its pid.
pid_t spawn(const std::vector<std::string> &a_argv, int a_out, bool a_preload) {
  pid_t pid = fork();
  if (pid == 0) {
    dup2(a_out, STDOUT_FILENO);
    if (a_preload) setenv("LD_PRELOAD", TVX_NL80211_SHIM, 1);
    std::vector<char *> argv;
    for (const std::string &a : a_argv) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

int finish(pid_t a_pid) {
  int status = 0;
  waitpid(a_pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Seconds that a_argv takes with its output on /dev/null (-1 on failure).
double timed(const std::vector<std::string> &a_argv) {
  int null = open("/dev/null", O_WRONLY);
  auto start = Clock::now();
  int status = finish(spawn(a_argv, null, false));
  double seconds = since(start);
  close(null);
  return status == 0 ? seconds : -1;
}

bool writeEventFile(const std::string &a_path) {
  std::mt19937 random(7);
  std::string file(reinterpret_cast<const char *>(STvxVendorNotificationFileHeader::Bytes().data()),
                   TVX_VENDOR_NOTIFICATION_FILE_HEADER_SIZE);
  std::vector<uint8_t> record;
  for (uint16_t sequence = 0; file.size() < TVX_FILE_BYTES; ++sequence) {
    size_t n = 3 + random() % 498;
    record.assign(26 + n, 0);
    record[16] = static_cast<uint8_t>(sequence), record[17] = static_cast<uint8_t>(sequence >> 8);
    record[18] = 4, record[20] = 5, record[22] = 1, record[23] = 2;
    record[24] = static_cast<uint8_t>(n), record[25] = static_cast<uint8_t>(n >> 8);
    for (size_t i = 26; i < record.size(); ++i) record[i] = static_cast<uint8_t>(random());
    TvxVendorEventFileAppendMessage(record.data(), record.size(), file);
  }
  FILE *out = fopen(a_path.c_str(), "wb");
  bool ok = out != nullptr && fwrite(file.data(), 1, file.size(), out) == file.size();
  if (out != nullptr) ok = fclose(out) == 0 && ok;
  return ok;
}

void replay() {
  char directory[] = "/tmp/tvx-vendorctl-bench-XXXXXX";
  if (mkdtemp(directory) == nullptr) return;
  std::string path = std::string(directory) + "/events.bin";
  if (!writeEventFile(path)) {
    printf("replay: cannot write %s\n", path.c_str());
    return;
  }
  timed({"cat", path});  // into the page cache
  double mb = static_cast<double>(TVX_FILE_BYTES) / (1 << 20);
  double cat = timed({"cat", path});
  double json = timed({TVX_VENDORCTL_BINARY, "-j", "-r", path});
  double text = timed({TVX_VENDORCTL_BINARY, "-r", path});
  printf("replay of a %.0f MB event file into /dev/null:\n", mb);
  printf("  cat                 %9.1f MB/s\n", mb / cat);
  printf("  vendorctl -j -r     %9.1f MB/s  (%.2f of cat; target at least 0.50)\n", mb / json, cat / json);
  printf("  vendorctl -r (text) %9.1f MB/s  (%.2f of cat)\n", mb / text, cat / text);
  unlink(path.c_str());
  rmdir(directory);
}

void live() {
  std::string error;
  TvxDriverSimProcess sim;
  if (!tvxDriverSimEnterNetns("tvx0", error) || !sim.start({"tvx0"}, {}, error)) {
    printf("live events: %s\n", error.c_str());
    return;
  }
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return;
  pid_t vendorctl = spawn({TVX_VENDORCTL_BINARY, "-i", "tvx0", "-e", "600", "-j"}, pipeFds[1], true);
  close(pipeFds[1]);
  if (!tvxWaitUntil([&] { return sim.counter("members") == 1; })) {
    printf("live events: vendorctl did not join\n");
    kill(vendorctl, SIGKILL);
    finish(vendorctl);
    return;
  }
  auto start = Clock::now();
  sim.control("event id=22 payload=02A5C300097501080900000000 count=" + std::to_string(TVX_LIVE_EVENTS));
  // The driver does not wait for vendorctl, as the kernel does not: the
  // burst is over when every event was printed or dropped.
  unsigned lines = 0;
  char buffer[1 << 16];
  for (;;) {
    pollfd ready{pipeFds[0], POLLIN, 0};
    if (poll(&ready, 1, 200) == 0) {
      if (lines + sim.counter("events_dropped") >= TVX_LIVE_EVENTS) break;
      continue;
    }
    ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) lines += buffer[i] == '\n';
    if (lines >= TVX_LIVE_EVENTS) break;
  }
  double seconds = since(start);
  kill(vendorctl, SIGTERM);
  while (read(pipeFds[0], buffer, sizeof buffer) > 0) {
  }
  finish(vendorctl);
  close(pipeFds[0]);
  printf("live events through the JSON listener: %u of %u in %.2f s, %.0f events/s (driver dropped %ld)\n", lines,
         TVX_LIVE_EVENTS, seconds, lines / seconds, sim.counter("events_dropped"));
}

}  // namespace

int main() {
  replay();
  live();
  return 0;
}
