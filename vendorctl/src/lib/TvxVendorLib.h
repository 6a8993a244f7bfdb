// Entry of the vendor library: opens and closes command interfaces.
#pragma once

#include <string>

class TvxCommandIface;

class TvxVendorLib {
public:
  virtual ~TvxVendorLib() = default;
  // A command interface on the wireless interface, or nullptr when no
  // command transport could be opened (a missing event transport only
  // makes listening fail).
  TvxCommandIface *OpenInterface(const std::string &a_interface);
  // A command interface that replays a recorded event file
  // (TvxVendorEventFileCommandAdapter.h), or nullptr when it cannot be read.
  TvxCommandIface *OpenEventFile(const std::string &a_path);
  // Destroys the interface (nullptr is accepted); always true.
  bool CloseInterface(TvxCommandIface *a_interface);
  // Ends every wait for the driver's answer, now and from now on: the
  // command waiting fails as interrupted. Safe in a signal handler.
  static void InterruptWaits();
};
