/*
 * Captures a selected module's device name, its network interface name (or "No-Network") and that
 * interface's MAC text from sysfs.
 */
#include "TvxNetworkDevice.h"

#include "TvxLog.h"

#include <fstream>

TvxNetworkDevice::TvxNetworkDevice(const TvxDeviceDescription &a_device)
    : m_deviceName(a_device.displayName()),
      m_netName(a_device.netName().empty() ? TVX_NO_NETWORK : a_device.netName()) {
  std::ifstream address("/sys/class/net/" + m_netName + "/address");
  // Any of these conditions leaves the MAC empty: a device without a network interface, a missing
  // sysfs file, or an empty first line.
  if (a_device.netName().empty() || !std::getline(address, m_mac) || m_mac.empty()) {
    m_mac.clear();
    TVX_LOG_ERROR("Error: Unable to get the mac address");
  }
}
