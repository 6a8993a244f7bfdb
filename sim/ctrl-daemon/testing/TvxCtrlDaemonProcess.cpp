#include "TvxCtrlDaemonProcess.h"
#include "TvxSimProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/wait.h>

std::string TvxCtrlDaemonProcess::simulatorPath() {
  const char *path = getenv("TVX_CTRL_DAEMON_SIM");
  return path != nullptr ? path : TVX_CTRL_DAEMON_SIM_BINARY_DIR "/tvx_ctrl_daemon_sim";
}

bool TvxCtrlDaemonProcess::start(const std::string &a_kind, const std::string &a_logPath,
                                 const std::vector<std::string> &a_extra, std::string &a_error) {
  m_logPath = a_logPath;
  std::vector<std::string> args{simulatorPath(), "--kind", a_kind, "--log", a_logPath};
  args.insert(args.end(), a_extra.begin(), a_extra.end());
  std::string line;
  m_pid = tvxSimStartAndReadFirstLine(args, 20000, line);
  if (m_pid < 0) {
    a_error = std::string("cannot start the control daemon simulator: ") + strerror(errno);
    return false;
  }
  if (line.empty()) {
    a_error = "the control daemon simulator did not start (exit " + std::to_string(stop()) + ")";
    return false;
  }
  return true;
}

int TvxCtrlDaemonProcess::stop() {
  if (m_pid < 0) return -1;
  kill(m_pid, SIGTERM);
  return wait();
}

int TvxCtrlDaemonProcess::wait() {
  if (m_pid < 0) return -1;
  int status = 0;
  while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
  }
  m_pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<std::string> TvxCtrlDaemonProcess::log() const {
  std::vector<std::string> lines;
  std::ifstream in(m_logPath);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}
