// Test harness of the simulated control daemons: the program started as a
// child (as "wpa_supplicant" or "hostapd") and its command log.
// TVX_CTRL_DAEMON_SIM names another simulator program.
#pragma once

#include "TvxSimChild.h"

#include <string>
#include <sys/types.h>
#include <vector>

class TvxCtrlDaemonProcess {
public:
  // Starts the daemon of a_kind ("wpa_supplicant" or "hostapd") with the
  // extra arguments, logging to a_logPath, and waits until it serves.
  bool start(const std::string &a_kind, const std::string &a_logPath, const std::vector<std::string> &a_extra,
             std::string &a_error);
  // SIGTERM and wait; its exit status (-1 when not running).
  int stop() { return m_child.stop(); }
  // Waits for the process to end by itself; its exit status.
  int wait() { return m_child.wait(); }
  pid_t pid() const { return m_child.pid(); }
  // The commands received, "global <command>" or "<ifname> <command>".
  std::vector<std::string> log() const;

  static std::string simulatorPath();

private:
  TvxSimChild m_child;
  std::string m_logPath;
};
