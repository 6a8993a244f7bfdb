// Test harness of the simulated driver: a private network namespace with a
// veth pair (so that the interface names resolve), the simulator program
// started as a child on sockets in a private temporary directory, and its
// control interface. TVX_DRIVER_SIM names another simulator program.
#pragma once

#include "TvxSimChild.h"

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

// Moves the calling process (single-threaded) into a new network namespace
// and creates the veth pair a_name / a_name + "p". Needs root.
bool tvxDriverSimEnterNetns(const std::string &a_name, std::string &a_error);

// Polls a_done every millisecond until it holds or a_limit passes.
bool tvxWaitUntil(const std::function<bool()> &a_done,
                  std::chrono::milliseconds a_limit = std::chrono::seconds(20));

class TvxDriverSimProcess {
public:
  TvxDriverSimProcess() = default;
  ~TvxDriverSimProcess();
  TvxDriverSimProcess(const TvxDriverSimProcess &) = delete;
  TvxDriverSimProcess &operator=(const TvxDriverSimProcess &) = delete;

  // Starts the simulator serving a_interfaces with the extra arguments and
  // waits until it serves. Sets TVX_NL80211_SIM for this process.
  bool start(const std::vector<std::string> &a_interfaces, const std::vector<std::string> &a_extra,
             std::string &a_error);
  // SIGTERM and wait; its exit status (-1 when not running).
  int stop();
  // Kills it at once (SIGKILL), as a driver that vanishes.
  void kill() { m_child.kill(); }
  // One control request: the data lines and the final OK/ERR line.
  std::string control(const std::string &a_request);
  // The request log lines that start with a_prefix (without the final OK).
  std::vector<std::string> log(const std::string &a_prefix = "VENDOR");
  // A counter of "stats" (clients, members, requests, events_sent, ...).
  long counter(const std::string &a_name);

  const std::string &socketPath() const { return m_socket; }
  const std::string &directory() const { return m_directory; }
  static std::string simulatorPath();

private:
  TvxSimChild m_child;
  int m_control = -1;
  std::string m_directory;
  std::string m_socket;
  std::string m_controlPath;
};
