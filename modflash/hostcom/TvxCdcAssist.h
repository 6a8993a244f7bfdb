// Makes a module that the host's wireless stack drives reachable over its
// USB serial port, and undoes that at the end of the session.
//
// Activation: the module's command interface (TvxHostComLib) switches CDC
// mode on (set the CDC control MIB, read it back, reset); the module then
// re-enumerates with its serial port. After a settling time the USB devices
// are scanned again and the module is found by its former network interface
// name, now with a tty.
//
// The final reset of a session resets the module through its serial agent;
// the module comes back in its start-up mode, with CDC off.
#pragma once

#include "TvxDeviceDetect.h"
#include "TvxHostComLib.h"

class TvxImageLib;

class TvxCdcAssist {
public:
  // Time the module takes to re-enumerate after the reset.
  static constexpr int TVX_SETTLE_SECONDS = 5;

  explicit TvxCdcAssist(const TvxManagedConfig &a_config, STvxUsbScanPaths a_paths = {});

  // a_device has no tty; on success a_found is the same module with one.
  bool activate(const TvxDeviceDescription &a_device, TvxDeviceDescription &a_found);
  // Resets the module through the image library's agent, opening the port
  // again first when the library has closed it.
  bool finalReset(TvxImageLib &a_library, const TvxDeviceDescription &a_device);

private:
  bool rematch(const std::string &a_netName, TvxDeviceDescription &a_found) const;

  TvxManagedConfig m_config;
  TvxHostComLib m_library;
  STvxUsbScanPaths m_paths;
};
