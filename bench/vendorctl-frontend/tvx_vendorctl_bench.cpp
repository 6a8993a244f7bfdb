// Live events of the built vendorctl: events per second from the simulated
// driver through libnl, the event transport and the JSON listener of
// "vendorctl -i tvx0 -e N -j", counted as JSON lines arriving on a pipe
// (needs root: a private network namespace). Replay is measured by
// tvx_vendorctl_replay_bench.
#include "TvxDriverSimProcess.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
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
  live();
  return 0;
}
