// The built vendorctl as a child process of a test: standard output and
// error go to files of a private directory, the shim is preloaded so that
// its generic netlink reaches the simulated driver (TVX_NL80211_SIM is
// inherited from the test).
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

struct TvxVendorCtlResult {
  int status = -1;  // exit status; 128 + signal when killed; -1 when it did not end
  std::string out, err;
};

class TvxVendorCtlProcess {
public:
  explicit TvxVendorCtlProcess(const std::string &a_directory) : m_directory(a_directory) {}
  ~TvxVendorCtlProcess();
  TvxVendorCtlProcess(const TvxVendorCtlProcess &) = delete;
  TvxVendorCtlProcess &operator=(const TvxVendorCtlProcess &) = delete;

  // Standard output goes to a file of the directory, or to a_stdout when
  // given (the caller keeps and closes its own descriptor).
  void start(const std::vector<std::string> &a_arguments, int a_stdout = -1);
  // What it wrote so far.
  std::string out() const;
  std::string err() const;
  void signal(int a_signal);
  // Whether every thread of it is stopped (SIGSTOP took effect).
  bool stopped() const;
  pid_t pid() const { return m_pid; }
  // Waits (bounded) for the end and collects the result.
  TvxVendorCtlResult wait(std::chrono::milliseconds a_limit = std::chrono::seconds(60));

private:
  std::string m_directory;
  std::string m_outPath, m_errPath;
  pid_t m_pid = -1;
};

// Runs vendorctl to its end in a_directory.
TvxVendorCtlResult tvxRunVendorCtl(const std::string &a_directory, const std::vector<std::string> &a_arguments);
std::string tvxReadFile(const std::string &a_path);
