// A selected module as the host communication library sees it: its device
// name, the network interface its driver made ("No-Network" when none) and
// that interface's MAC address as text, read from
// /sys/class/net/<interface>/address.
#pragma once

#include "TvxDeviceDescription.h"

#include <string>

class TvxNetworkDevice {
public:
  static constexpr const char *TVX_NO_NETWORK = "No-Network";

  explicit TvxNetworkDevice(const TvxDeviceDescription &a_device);

  const std::string &deviceName() const { return m_deviceName; }
  const std::string &netName() const { return m_netName; }
  const std::string &mac() const { return m_mac; }

private:
  std::string m_deviceName;
  std::string m_netName;
  std::string m_mac;
};
