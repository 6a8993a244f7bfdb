// Test harness: starts the simulated module program and runs commands in the
// namespace that shows the fake USB tree (tvx-module-ns). The paths of the
// built simulator and of the scripts are those of this build (the variable
// TVX_MODULE_SIM names another simulator program).
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// Starts the program a_args[0] with its standard output on a pipe and waits
// up to a_timeoutMs for the first line it prints: the simulators print where
// they serve once they are ready. a_line receives that line without its line
// end, or stays empty when no whole line came. Returns the child's pid, or -1
// (errno set) when it could not be started.
pid_t tvxSimStartAndReadFirstLine(const std::vector<std::string> &a_args, int a_timeoutMs,
                                  std::string &a_line);

class TvxSimProcess {
public:
  TvxSimProcess() = default;
  ~TvxSimProcess() { stop(); }
  TvxSimProcess(const TvxSimProcess &) = delete;
  TvxSimProcess &operator=(const TvxSimProcess &) = delete;

  // Starts tvx_module_sim with the arguments and waits until it serves.
  bool start(const std::vector<std::string> &a_args, std::string &a_error);
  // Ends it with SIGTERM and waits; returns its exit status (-1 if not run).
  int stop();
  const std::string &slavePath() const { return m_slavePath; }
  pid_t pid() const { return m_pid; }

  static std::string simulatorPath();
  static std::string namespaceScript();

private:
  pid_t m_pid = -1;
  std::string m_slavePath;
};

struct STvxRunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs a_argv (no shell) and collects its output; a_input goes to its
// standard input.
STvxRunResult tvxRun(const std::vector<std::string> &a_argv, const std::string &a_input = "");
// Runs a_argv inside tvx-module-ns over the fake USB root.
STvxRunResult tvxRunInModuleNamespace(const std::string &a_usbRoot,
                                      const std::vector<std::string> &a_argv,
                                      const std::string &a_input = "");
// Whether private mount namespaces with overlay and tmpfs can be made here;
// a_reason says why not.
bool tvxModuleNamespaceAvailable(std::string &a_reason);
