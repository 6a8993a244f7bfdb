// Test harness: starts the simulated module program and runs commands in the
// namespace that shows the fake USB tree (tvx-module-ns). The paths of the
// built simulator and of the scripts are those of this build (the variable
// TVX_MODULE_SIM names another simulator program).
#pragma once

#include "TvxSimChild.h"

#include <string>
#include <sys/types.h>
#include <vector>

class TvxSimProcess {
public:
  // Starts tvx_module_sim with the arguments and waits until it serves.
  bool start(const std::vector<std::string> &a_args, std::string &a_error);
  // Ends it with SIGTERM and waits; returns its exit status (-1 if not run).
  int stop() { return m_child.stop(); }
  const std::string &slavePath() const { return m_slavePath; }
  pid_t pid() const { return m_child.pid(); }

  static std::string simulatorPath();
  static std::string namespaceScript();

private:
  TvxSimChild m_child;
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
