/*
 * Starts the control daemon simulator as a child process with a log file, and reads that log back
 * line by line.
 */
#include "TvxCtrlDaemonProcess.h"

#include <cstdlib>
#include <fstream>

std::string TvxCtrlDaemonProcess::simulatorPath() {
  const char *path = getenv("TVX_CTRL_DAEMON_SIM");
  // Without the environment override, the program tvx_ctrl_daemon_sim in the directory given at
  // build time is used.
  return path != nullptr ? path : TVX_CTRL_DAEMON_SIM_BINARY_DIR "/tvx_ctrl_daemon_sim";
}

bool TvxCtrlDaemonProcess::start(const std::string &a_kind, const std::string &a_logPath,
                                 const std::vector<std::string> &a_extra, std::string &a_error) {
  m_logPath = a_logPath;
  // --kind and --log come first; the extra arguments follow unchanged.
  std::vector<std::string> args{simulatorPath(), "--kind", a_kind, "--log", a_logPath};
  args.insert(args.end(), a_extra.begin(), a_extra.end());
  std::string line;
  return m_child.start(args, 20000, line, a_error);
}

std::vector<std::string> TvxCtrlDaemonProcess::log() const {
  std::vector<std::string> lines;
  std::ifstream in(m_logPath);
  // The log is read anew on each call; a missing log file gives an empty list.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}
