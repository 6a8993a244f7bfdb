// Makes a module that the host's wireless stack drives reachable over its
// USB serial port, and undoes that at the end of the session.
//
// Activation: the module's command interface (TvxHostComLib) switches CDC
// mode on (set the CDC control MIB, read it back, reset); the module then
// re-enumerates with its serial port. The USB devices are scanned again
// until the module shows up by its former network interface name, now with
// a tty, or until a time limit passes.
//
// The final reset of a session resets the module through its serial agent;
// the module comes back in its start-up mode, with CDC off.
//
// Nothing is left behind on any path: when the port does not come, when the
// final reset through the port cannot be made, or when the caller asks to
// stop, CDC mode is switched off again through the host (the daemon still
// reaches the module then); release() removes what the library added to the
// daemon.
#pragma once

#include "TvxDeviceDetect.h"
#include "TvxHostComLib.h"

#include <functional>

class TvxImageLib;

class TvxCdcAssist {
public:
  // How long the module may take to re-enumerate after the reset, and how
  // often the USB devices are scanned meanwhile.
  static constexpr int TVX_SETTLE_LIMIT_MS = 20000;
  static constexpr int TVX_SETTLE_POLL_MS = 200;

  // Answers true when the run is to stop (an interrupt): checked between
  // steps and while waiting for the port.
  using StopCheck = std::function<bool()>;

  explicit TvxCdcAssist(const TvxManagedConfig &a_config, STvxUsbScanPaths a_paths = {});

  void setStopCheck(StopCheck a_check) { m_stop = std::move(a_check); }

  // a_device has no tty; on success a_found is the same module with one.
  // On failure CDC mode is off again.
  bool activate(const TvxDeviceDescription &a_device, TvxDeviceDescription &a_found);
  // Resets the module through the image library's agent, opening the port
  // again first when the library has closed it; when that fails, switches
  // CDC mode off through the host.
  bool finalReset(TvxImageLib &a_library, const TvxDeviceDescription &a_device);
  // Removes what the host communication library changed at the daemon (an
  // interface added for this run) and its client sockets. False when
  // something stays (logged).
  bool release();

private:
  bool stopRequested() const { return m_stop && m_stop(); }
  bool waitForPort(const std::string &a_netName, TvxDeviceDescription &a_found) const;
  bool rematch(const std::string &a_netName, TvxDeviceDescription &a_found) const;
  bool switchOffThroughHost(const TvxDeviceDescription &a_device);

  TvxManagedConfig m_config;
  TvxHostComLib m_library;
  STvxUsbScanPaths m_paths;
  StopCheck m_stop;
};
