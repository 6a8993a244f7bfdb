// One radio module as the image library lists it for the session: the USB
// identity that discovery found, where to reach it, and whether it is sitting
// in its boot loader.
#pragma once

#include <string>

// A module in its boot loader answers with this USB product id.
inline constexpr const char *TVX_BOOTLOADER_PRODUCT_ID = "F001";

class TvxDeviceDesc {
public:
  TvxDeviceDesc(std::string a_netName, std::string a_ttyPath, std::string a_vendorId,
                std::string a_productId, std::string a_uniqueId, std::string a_serialNumber);
  virtual ~TvxDeviceDesc() = default;
  TvxDeviceDesc(const TvxDeviceDesc &) = default;
  TvxDeviceDesc &operator=(const TvxDeviceDesc &) = default;

  // The name "-p" is matched against and the listing shows: the network
  // interface the module's driver created (empty when there is none).
  const std::string &displayName() const { return m_netName; }
  const std::string &netName() const { return m_netName; }
  // "/dev/<tty>", empty when the module has no serial function of its own.
  const std::string &ttyPath() const { return m_ttyPath; }
  const std::string &vendorId() const { return m_vendorId; }
  const std::string &productId() const { return m_productId; }
  // The sysfs path of the USB device.
  const std::string &uniqueId() const { return m_uniqueId; }
  const std::string &serialNumber() const { return m_serialNumber; }
  bool isBootloader() const { return m_bootloader; }

private:
  std::string m_netName;
  std::string m_ttyPath;
  std::string m_vendorId;
  std::string m_productId;
  std::string m_uniqueId;
  std::string m_serialNumber;
  bool m_bootloader;
};
