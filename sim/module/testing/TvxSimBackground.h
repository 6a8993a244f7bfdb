// A simulated module served by a thread of the test process, for tests that
// talk to it through a real pseudo-terminal without starting a program.
#pragma once

#include "TvxSimModule.h"

#include <string>
#include <thread>

class TvxSimBackground {
public:
  TvxSimBackground() = default;
  ~TvxSimBackground() { stop(); }
  TvxSimBackground(const TvxSimBackground &) = delete;
  TvxSimBackground &operator=(const TvxSimBackground &) = delete;

  bool start(const STvxSimConfig &a_config, std::string &a_error);
  void stop();
  const std::string &slavePath() const { return m_module.slavePath(); }
  const TvxSimModule &module() const { return m_module; }

private:
  TvxSimModule m_module;  // stopped modules are unplugged
  std::thread m_thread;
  int m_stop[2] = {-1, -1};
};
