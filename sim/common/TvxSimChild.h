// A simulator program run as a child of a test: started with its standard
// output on a pipe, held until it prints its first line (where it serves,
// see TvxSimServe.h), then ended with a signal and waited for. The child is
// never left behind: the destructor stops it.
#pragma once

#include <csignal>
#include <string>
#include <sys/types.h>
#include <vector>

class TvxSimChild {
public:
  TvxSimChild() = default;
  ~TvxSimChild() { stop(); }
  TvxSimChild(const TvxSimChild &) = delete;
  TvxSimChild &operator=(const TvxSimChild &) = delete;

  // Starts a_args[0] (a path) with the arguments and waits up to
  // a_timeoutMs for its first line, which a_line receives without its line
  // end. False with a_error when it cannot be started or prints no whole
  // line in time (then it is stopped, and a_error gives its exit status).
  bool start(const std::vector<std::string> &a_args, int a_timeoutMs, std::string &a_line, std::string &a_error);
  // SIGTERM, then waits: its exit status (-1 when not running).
  int stop() { return signalAndWait(SIGTERM); }
  // SIGKILL, then waits, as a program that vanishes.
  int kill() { return signalAndWait(SIGKILL); }
  // Waits for it to end by itself.
  int wait();
  pid_t pid() const { return m_pid; }

private:
  int signalAndWait(int a_signal);

  pid_t m_pid = -1;
};

// Waits for the child a_pid (again when a signal interrupts the wait): its
// exit status, 128 + the signal that ended it, or -1 when it cannot be
// waited for.
int tvxSimWaitChild(pid_t a_pid);
