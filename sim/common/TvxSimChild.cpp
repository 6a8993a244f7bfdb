/*
 * Runs a test's child program with its standard output on a pipe and waits, within a deadline, for
 * its first line. readFirstLine polls and reads one byte at a time, so nothing after the first
 * line end is consumed. start forks and execs the program; wait, stop and kill all reap the child
 * through tvxSimWaitChild and reset the stored pid.
 */
#include "TvxSimChild.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Up to and with the first line end, or what came before a_timeoutMs passed
// or the pipe closed.
std::string readFirstLine(int a_fd, int a_timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(a_timeoutMs);
  std::string line;
  while (line.empty() || line.back() != '\n') {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    pollfd fd{a_fd, POLLIN, 0};
    // The remaining time is recomputed on every pass; once it is spent, poll gets 0 and returns at
    // once, so a byte already waiting is still read.
    const int ready = poll(&fd, 1, left > 0 ? static_cast<int>(left) : 0);
    // An interrupted poll is retried with the time that is left.
    if (ready < 0 && errno == EINTR) continue;
    char c;
    if (ready <= 0 || read(a_fd, &c, 1) != 1) break;
    line += c;
  }
  return line;
}

}  // namespace

int tvxSimWaitChild(pid_t a_pid) {
  int status = 0;
  pid_t ended;
  while ((ended = waitpid(a_pid, &status, 0)) < 0 && errno == EINTR) {
  }
  // Any other outcome, such as a pid that was already reaped, gives -1.
  if (ended != a_pid) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

bool TvxSimChild::start(const std::vector<std::string> &a_args, int a_timeoutMs, std::string &a_line,
                        std::string &a_error) {
  a_line.clear();
  // A child that is still held is stopped first, so one object never tracks two processes.
  stop();
  std::vector<char *> argv;
  for (const std::string &arg : a_args) argv.push_back(const_cast<char *>(arg.c_str()));
  argv.push_back(nullptr);
  int out[2];
  if (a_args.empty() || pipe2(out, O_CLOEXEC) != 0) {
    a_error = "cannot start " + (a_args.empty() ? std::string("nothing") : a_args[0]) + ": " + strerror(errno);
    return false;
  }
  m_pid = fork();
  if (m_pid == 0) {
    // Only the child's standard output is redirected; O_CLOEXEC closes both pipe ends on exec.
    dup2(out[1], STDOUT_FILENO);
    execv(argv[0], argv.data());
    // A failed exec exits with 127, which start then reports as the exit status from its stop
    // call.
    _exit(127);
  }
  const int forkErrno = errno;
  // The parent closes its write end, so the read end sees end of file when the child exits or
  // closes its output.
  close(out[1]);
  if (m_pid < 0) {
    close(out[0]);
    a_error = "cannot start " + a_args[0] + ": " + strerror(forkErrno);
    return false;
  }
  std::string line = readFirstLine(out[0], a_timeoutMs);
  close(out[0]);
  if (line.empty() || line.back() != '\n') {
    a_error = a_args[0] + " did not start (exit " + std::to_string(stop()) + ")";
    return false;
  }
  a_line = line.substr(0, line.size() - 1);
  return true;
}

int TvxSimChild::wait() {
  if (m_pid <= 0) return -1;
  const int status = tvxSimWaitChild(m_pid);
  m_pid = -1;
  return status;
}

int TvxSimChild::signalAndWait(int a_signal) {
  if (m_pid <= 0) return -1;
  ::kill(m_pid, a_signal);
  return wait();
}
