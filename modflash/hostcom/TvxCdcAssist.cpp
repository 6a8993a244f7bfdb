#include "TvxCdcAssist.h"

#include "TvxImageLib.h"
#include "TvxImageLibCodes.h"
#include "TvxLog.h"

#include <chrono>
#include <thread>

TvxCdcAssist::TvxCdcAssist(const TvxManagedConfig &a_config, STvxUsbScanPaths a_paths)
    : m_config(a_config), m_library(&m_config), m_paths(std::move(a_paths)) {}

bool TvxCdcAssist::activate(const TvxDeviceDescription &a_device, TvxDeviceDescription &a_found) {
  const char *name = a_device.displayName().c_str();
  if (!a_device.ttyPath().empty()) {
    a_found = a_device;
    return true;
  }
  TvxCommandIface *command = m_library.createCommandIface(a_device);
  if (command == nullptr) {
    TVX_LOG_ERROR("Unable to get command interface for %s", name);
    return false;
  }
  const bool switched = command->setCdcMode(true);
  m_library.returnCommandIface(command);
  if (!switched) {
    TVX_LOG_ERROR("Unable to activate CDC mode for %s", name);
    return false;
  }
  std::this_thread::sleep_for(std::chrono::seconds(TVX_SETTLE_SECONDS));
  return rematch(a_device.netName(), a_found);
}

bool TvxCdcAssist::rematch(const std::string &a_netName, TvxDeviceDescription &a_found) const {
  TVX_LOG_INFO("Re-match selected device to identifier %s", a_netName.c_str());
  TvxDeviceList devices;
  TvxDeviceDetect(m_paths).discover(TvxDeviceDetect::TVX_SCAN_RADIO_MODULES, std::nullopt, std::nullopt, devices);
  for (const auto &device : devices) {
    if (a_netName.empty() || device->netName() != a_netName || device->ttyPath().empty()) continue;
    TVX_LOG_INFO("Matched CDC enabled device %s from net name %s", device->ttyPath().c_str(), a_netName.c_str());
    a_found = *device;
    return true;
  }
  TVX_LOG_ERROR("Unable to match original net name %s", a_netName.c_str());
  return false;
}

bool TvxCdcAssist::finalReset(TvxImageLib &a_library, const TvxDeviceDescription &a_device) {
  TVX_LOG_INFO("Final reset for %s", a_device.displayName().c_str());
  if (!a_library.isOpen()) {
    TVX_LOG_INFO("Directed to reopen serial %s", a_device.ttyPath().c_str());
    std::string agent;
    uint32_t sizeKb = 0;
    if (a_device.ttyPath().empty() || a_library.open(a_device.ttyPath(), agent, sizeKb) != TVX_LIB_OK) {
      TVX_LOG_ERROR("Failed to re-open serial. Cannot send reset");
      return false;
    }
    TVX_LOG_INFO("Issuing reset to reopened port");
  } else {
    TVX_LOG_INFO("Issuing reset to opened port");
  }
  return a_library.reset() == TVX_LIB_OK;
}
