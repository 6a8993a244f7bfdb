// Replay of a recorded event file by the built vendorctl next to cat of the
// same file, in one run: "vendorctl -r FILE" (text) and "vendorctl -j -r
// FILE" (JSON), each to a pipe (read and thrown away by this program) and
// to a file, against "cat FILE" to the same kind of output. The file is
// written with the event file writer: 64 MB of DeviceHostInterfaceV2
// records of mixed classes, services and operations, payloads of 3 to 500
// bytes and one aiming report (477 to 600 bytes) in twenty, read from the
// page cache. Each figure is the best of TVX_ROUNDS rounds, each round
// running the programs in turn (the machine is shared). Prints the rates in
// MB of event file per second and the ratio to cat (target: at least 0.50).
// Every run must end with status 0 and write the same bytes each round.
// The CPU time of each program (its best round) is printed beside, as the
// machine's load stretches the wall time of a longer run the most.
// Run: <build>/bench/vendorctl-frontend/tvx_vendorctl_replay_bench
#include "TvxVendorEventFile.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t TVX_FILE_BYTES = 64u << 20;
constexpr int TVX_ROUNDS = 5;

// One DeviceHostInterfaceV2 record of the mix.
std::vector<uint8_t> nextRecord(std::mt19937 &a_random, uint16_t a_sequence) {
  const bool aiming = a_random() % 20 == 0;
  const size_t n = aiming ? 477 + a_random() % 124 : 3 + a_random() % 498;
  std::vector<uint8_t> record(26 + n);
  for (uint8_t &b : record) b = static_cast<uint8_t>(a_random());
  auto u16 = [&record](size_t a_at, unsigned a_value) {
    record[a_at] = static_cast<uint8_t>(a_value);
    record[a_at + 1] = static_cast<uint8_t>(a_value >> 8);
  };
  u16(16, a_sequence);
  u16(18, aiming ? 2 : 1 + a_random() % 8);
  u16(20, aiming ? 1 : 1 + a_random() % 8);
  record[22] = static_cast<uint8_t>(aiming ? 3 : a_random() % 8);
  u16(24, static_cast<unsigned>(n));
  if (aiming) u16(26 + 27, a_random() % 65);
  return record;
}

// Writes the event file; the number of events, 0 on failure.
size_t writeEventFile(const std::string &a_path) {
  std::mt19937 random(25);
  auto header = STvxVendorNotificationFileHeader::Bytes();
  std::string file(reinterpret_cast<const char *>(header.data()), header.size());
  size_t events = 0;
  for (uint16_t sequence = 0; file.size() < TVX_FILE_BYTES; ++sequence, ++events) {
    std::vector<uint8_t> record = nextRecord(random, sequence);
    if (!TvxVendorEventFileAppendMessage(record.data(), record.size(), file)) return 0;
  }
  FILE *out = fopen(a_path.c_str(), "wb");
  bool ok = out != nullptr && fwrite(file.data(), 1, file.size(), out) == file.size();
  if (out != nullptr) ok = fclose(out) == 0 && ok;
  return ok ? events : 0;
}

struct Run {
  double seconds = -1;  // -1: failed
  double cpu = 0;       // user and system time of the program
  size_t bytes = 0;     // written to standard output
};

// Runs a_argv with standard output on a pipe that this program drains, or
// on a new file a_file when given.
Run timed(const std::vector<std::string> &a_argv, const std::string &a_file) {
  int fds[2] = {-1, -1};
  int out = -1;
  if (a_file.empty()) {
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    out = fds[1];
  } else {
    unlink(a_file.c_str());
    out = open(a_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) return {};
  }
  Run run;
  const auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out, STDOUT_FILENO);
    std::vector<char *> argv;
    for (const std::string &a : a_argv) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(out);
  if (a_file.empty()) {
    static std::vector<char> buffer(1 << 20);
    for (ssize_t n; (n = read(fds[0], buffer.data(), buffer.size())) > 0;) run.bytes += static_cast<size_t>(n);
    close(fds[0]);
  }
  int status = -1;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return {};
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  if (!a_file.empty()) {
    struct stat written {};
    if (stat(a_file.c_str(), &written) == 0) run.bytes = static_cast<size_t>(written.st_size);
    unlink(a_file.c_str());
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) run.seconds = seconds;
  return run;
}

}  // namespace

int main() {
  char directory[] = "/var/tmp/tvx-replay-bench-XXXXXX";
  if (mkdtemp(directory) == nullptr) {
    perror("tvx_vendorctl_replay_bench: mkdtemp");
    return 1;
  }
  const std::string events = std::string(directory) + "/events.bin";
  const std::string output = std::string(directory) + "/out";
  const size_t count = writeEventFile(events);
  if (count == 0) {
    fprintf(stderr, "tvx_vendorctl_replay_bench: cannot write %s\n", events.c_str());
    rmdir(directory);
    return 1;
  }
  struct Job {
    const char *name;
    std::vector<std::string> argv;
  };
  const Job jobs[] = {{"cat", {"cat", events}},
                      {"text", {TVX_VENDORCTL_BINARY, "-r", events}},
                      {"json", {TVX_VENDORCTL_BINARY, "-j", "-r", events}}};
  const char *sinks[] = {"pipe", "file"};
  timed({"cat", events}, "");  // into the page cache
  char load[64] = "?";
  if (FILE *loadavg = fopen("/proc/loadavg", "r")) {
    if (fscanf(loadavg, "%63s", load) != 1) load[0] = '\0';
    fclose(loadavg);
  }
  std::map<std::string, double> best, cpu;
  std::map<std::string, size_t> bytes;
  bool ok = true;
  for (int round = 0; round < TVX_ROUNDS && ok; ++round)
    for (const char *sink : sinks)
      for (const Job &job : jobs) {
        const std::string key = std::string(job.name) + " " + sink;
        Run run = timed(job.argv, std::string(sink) == "pipe" ? "" : output);
        if (run.seconds < 0 || run.bytes == 0 || (bytes.count(key) != 0 && bytes[key] != run.bytes)) {
          fprintf(stderr, "tvx_vendorctl_replay_bench: %s to a %s failed or wrote %zu bytes\n", job.name, sink,
                  run.bytes);
          ok = false;
          break;
        }
        bytes[key] = run.bytes;
        if (best.count(key) == 0 || run.seconds < best[key]) best[key] = run.seconds;
        if (cpu.count(key) == 0 || run.cpu < cpu[key]) cpu[key] = run.cpu;
      }
  unlink(events.c_str());
  rmdir(directory);
  if (!ok) return 1;
  const double mb = static_cast<double>(TVX_FILE_BYTES) / (1 << 20);
  printf("replay of a %.0f MB event file of %zu events, best of %d rounds (load average %s):\n", mb, count,
         TVX_ROUNDS, load);
  for (const char *sink : sinks) {
    const std::string catKey = std::string("cat ") + sink;
    const double cat = best[catKey];
    printf("  to a %s: cat %.1f MB/s, %.1f ms of CPU\n", sink, mb / cat, cpu[catKey] * 1000);
    for (const char *mode : {"text", "json"}) {
      const std::string key = std::string(mode) + " " + sink;
      printf("  replay %s %s: vendorctl %s-r %.1f MB/s, %.1f MB written, cat %.1f MB/s, ratio %.2f (target >= 0.50);"
             " CPU %.1f ms, cat %.1f ms, ratio %.2f\n",
             mode, sink, std::string(mode) == "json" ? "-j " : "", mb / best[key],
             static_cast<double>(bytes[key]) / (1 << 20), mb / cat, cat / best[key], cpu[key] * 1000,
             cpu[catKey] * 1000, cpu[catKey] / cpu[key]);
    }
  }
  return 0;
}
