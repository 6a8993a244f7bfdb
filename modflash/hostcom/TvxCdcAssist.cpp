/*
 * Drives one module through a CDC session. activate switches CDC on through the host library's
 * command interface, then polls USB discovery until the module reappears under its network name
 * with a tty. finalReset resets it through the serial image library, and release undoes the
 * library's daemon changes. switchOffThroughHost is the fallback when the port never comes after
 * switching and when the final reset fails. Each command interface taken from the library is
 * handed back right after use.
 */
#include "TvxCdcAssist.h"

#include "TvxImageLib.h"
#include "TvxImageLibCodes.h"
#include "TvxLog.h"

#include <chrono>
#include <thread>

// m_library receives a pointer to m_config, which is declared earlier and so is already
// constructed; reordering the members would break that.
TvxCdcAssist::TvxCdcAssist(const TvxManagedConfig &a_config, STvxUsbScanPaths a_paths)
    : m_config(a_config), m_library(&m_config), m_paths(std::move(a_paths)) {}

bool TvxCdcAssist::activate(const TvxDeviceDescription &a_device, TvxDeviceDescription &a_found) {
  const char *name = a_device.displayName().c_str();
  // A device that already has a tty needs no switching and is passed on unchanged.
  if (!a_device.ttyPath().empty()) {
    a_found = a_device;
    return true;
  }
  TvxCommandIface *command = m_library.createCommandIface(a_device);
  if (command == nullptr) {
    TVX_LOG_ERROR("Unable to get command interface for %s", name);
    return false;
  }
  // Stopping here, before the switch, leaves CDC untouched; the interface is handed back first.
  if (stopRequested()) {
    m_library.returnCommandIface(command);
    TVX_LOG_ERROR("Interrupted before CDC mode was switched on for %s", name);
    return false;
  }
  // The interface is returned whether or not switching worked.
  const bool switched = command->setCdcMode(true);
  m_library.returnCommandIface(command);
  if (!switched) {
    TVX_LOG_ERROR("Unable to activate CDC mode for %s", name);
    return false;
  }
  // waitForPort fails on timeout or on a stop request; CDC is then switched off again, and
  // activate reports false even if that succeeds.
  if (waitForPort(a_device.netName(), a_found)) return true;
  switchOffThroughHost(a_device);
  return false;
}

bool TvxCdcAssist::waitForPort(const std::string &a_netName, TvxDeviceDescription &a_found) const {
  TVX_LOG_INFO("Re-match selected device to identifier %s", a_netName.c_str());
  // With a 20000 ms limit and 200 ms pauses, this makes about a hundred scans. The stop check and
  // a scan run before each deadline test, so at least one scan always happens.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(TVX_SETTLE_LIMIT_MS);
  for (;;) {
    if (stopRequested()) {
      TVX_LOG_ERROR("Interrupted while waiting for the serial port of %s", a_netName.c_str());
      return false;
    }
    if (rematch(a_netName, a_found)) return true;
    if (std::chrono::steady_clock::now() >= limit) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(TVX_SETTLE_POLL_MS));
  }
  TVX_LOG_ERROR("Unable to match original net name %s", a_netName.c_str());
  return false;
}

bool TvxCdcAssist::rematch(const std::string &a_netName, TvxDeviceDescription &a_found) const {
  TvxDeviceList devices;
  TvxDeviceDetect(m_paths).discover(TvxDeviceDetect::TVX_SCAN_RADIO_MODULES, std::nullopt, std::nullopt, devices);
  for (const auto &device : devices) {
    // An empty net name never matches, and only entries that already have a tty count.
    if (a_netName.empty() || device->netName() != a_netName || device->ttyPath().empty()) continue;
    TVX_LOG_INFO("Matched CDC enabled device %s from net name %s", device->ttyPath().c_str(), a_netName.c_str());
    a_found = *device;
    return true;
  }
  return false;
}

bool TvxCdcAssist::switchOffThroughHost(const TvxDeviceDescription &a_device) {
  const char *name = a_device.displayName().c_str();
  TVX_LOG_INFO("Switch CDC mode off through the host for %s", name);
  TvxCommandIface *command = m_library.createCommandIface(a_device);
  // A missing interface counts as failure; the pointer is handed back in either case.
  const bool off = command != nullptr && command->setCdcMode(false);
  m_library.returnCommandIface(command);
  if (!off) TVX_LOG_ERROR("Unable to switch CDC mode off for %s: the module stays in CDC mode", name);
  return off;
}

bool TvxCdcAssist::finalReset(TvxImageLib &a_library, const TvxDeviceDescription &a_device) {
  TVX_LOG_INFO("Final reset for %s", a_device.displayName().c_str());
  if (!a_library.isOpen()) {
    TVX_LOG_INFO("Directed to reopen serial %s", a_device.ttyPath().c_str());
    std::string agent;
    uint32_t sizeKb = 0;
    // The agent name and flash size that open fills in are not used. With no tty, reopening is not
    // attempted.
    if (a_device.ttyPath().empty() || a_library.open(a_device.ttyPath(), agent, sizeKb) != TVX_LIB_OK) {
      TVX_LOG_ERROR("Failed to re-open serial. Cannot send reset");
      return switchOffThroughHost(a_device);
    }
    TVX_LOG_INFO("Issuing reset to reopened port");
  } else {
    TVX_LOG_INFO("Issuing reset to opened port");
  }
  if (a_library.reset() == TVX_LIB_OK) return true;
  TVX_LOG_ERROR("Reset through the serial port failed for %s", a_device.displayName().c_str());
  return switchOffThroughHost(a_device);
}

bool TvxCdcAssist::release() {
  if (m_library.release()) return true;
  TVX_LOG_ERROR("Unable to undo what was changed at the wireless daemon");
  return false;
}
