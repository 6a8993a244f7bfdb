/*
 * Runs the built vendorctl as a forked child, with its standard output and error sent to numbered
 * files in a directory and the netlink shim preloaded, then collects its exit status and both
 * texts. TvxVendorCtlProcess owns the child's pid. start forks and execs the child. signal and
 * stopped let a test pause it and confirm the pause. wait polls until exit or a time limit. The
 * destructor kills and reaps a child still running. tvxRunVendorCtl pairs start with wait.
 */
#include "TvxVendorCtlRun.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {
// Shared by all processes in the test program, so each start, even a repeated one on the same
// object, gets fresh file names.
int g_counter = 0;
}

std::string tvxReadFile(const std::string &a_path) {
  std::ifstream in(a_path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs when wait timed out or was never called, so no child outlives the test or stays unreaped.
TvxVendorCtlProcess::~TvxVendorCtlProcess() {
  if (m_pid > 0) {
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
  }
}

void TvxVendorCtlProcess::start(const std::vector<std::string> &a_arguments, int a_stdout) {
  int n = ++g_counter;
  m_outPath = m_directory + "/out" + std::to_string(n);
  m_errPath = m_directory + "/err" + std::to_string(n);
  std::vector<std::string> argv{TVX_VENDORCTL_BINARY};
  argv.insert(argv.end(), a_arguments.begin(), a_arguments.end());
  m_pid = fork();
  if (m_pid == 0) {
    int out = open(m_outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(m_errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // With a caller's descriptor, the out file is still created but stays empty.
    dup2(a_stdout >= 0 ? a_stdout : out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    setenv("LD_PRELOAD", TVX_NL80211_SHIM, 1);
    // A sanitized vendorctl accepts the preloaded shim beside its runtime.
    setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
    std::vector<char *> pointers;
    for (std::string &a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    execv(pointers[0], pointers.data());
    // Reached only if execv fails; _exit keeps the child from returning into test code.
    _exit(127);
  }
}

std::string TvxVendorCtlProcess::out() const { return tvxReadFile(m_outPath); }
std::string TvxVendorCtlProcess::err() const { return tvxReadFile(m_errPath); }

void TvxVendorCtlProcess::signal(int a_signal) {
  if (m_pid > 0) kill(m_pid, a_signal);
}

// The state letter follows the last ") ", because the name in parentheses may itself contain ") ".
// The result is false when no thread entries exist.
bool TvxVendorCtlProcess::stopped() const {
  const std::string tasks = "/proc/" + std::to_string(m_pid) + "/task";
  bool any = false;
  for (const auto &task : std::filesystem::directory_iterator(tasks)) {
    std::string stat = tvxReadFile(task.path().string() + "/stat");
    size_t state = stat.rfind(") ");
    if (state == std::string::npos || stat[state + 2] != 'T') return false;
    any = true;
  }
  return any;
}

TvxVendorCtlResult TvxVendorCtlProcess::wait(std::chrono::milliseconds a_limit) {
  TvxVendorCtlResult result;
  auto end = std::chrono::steady_clock::now() + a_limit;
  int status = 0;
  while (m_pid > 0) {
    pid_t done = waitpid(m_pid, &status, WNOHANG);
    if (done == m_pid) {
      m_pid = -1;
      // For example, a child killed by SIGKILL (9) yields 137.
      result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    // On timeout the status stays -1 and m_pid is kept, so the destructor kills the child.
    if (std::chrono::steady_clock::now() > end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  result.out = out();
  result.err = err();
  return result;
}

TvxVendorCtlResult tvxRunVendorCtl(const std::string &a_directory, const std::vector<std::string> &a_arguments) {
  TvxVendorCtlProcess process(a_directory);
  process.start(a_arguments);
  return process.wait();
}
