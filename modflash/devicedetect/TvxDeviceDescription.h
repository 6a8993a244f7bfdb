// One radio module (or other USB device) found by the USB discovery.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

class TvxDeviceDescription {
public:
  // The boot loader of the radio module enumerates with this product id.
  static constexpr const char *TVX_BOOTLOADER_PRODUCT_ID = "F001";

  TvxDeviceDescription() = default;
  TvxDeviceDescription(std::string a_netName, std::string a_ttyPath, std::string a_vendorId,
                       std::string a_productId, std::string a_uniqueId,
                       std::string a_serialNumber)
      : m_netName(std::move(a_netName)), m_ttyPath(std::move(a_ttyPath)),
        m_vendorId(std::move(a_vendorId)), m_productId(std::move(a_productId)),
        m_uniqueId(std::move(a_uniqueId)), m_serialNumber(std::move(a_serialNumber)) {}
  TvxDeviceDescription(const TvxDeviceDescription &) = default;
  TvxDeviceDescription &operator=(const TvxDeviceDescription &) = default;
  virtual ~TvxDeviceDescription() = default;

  // The name a device is listed and chosen ("-p") by.
  const std::string &displayName() const { return m_netName; }

  // Name of the network interface the module's driver created ("" when none);
  // this is the name the device is listed and selected by.
  const std::string &netName() const { return m_netName; }
  // "/dev/" + tty name of the module's serial function ("" when none).
  const std::string &ttyPath() const { return m_ttyPath; }
  // Upper-case hex ids as read from sysfs.
  const std::string &vendorId() const { return m_vendorId; }
  const std::string &productId() const { return m_productId; }
  // The sysfs path of the USB device.
  const std::string &uniqueId() const { return m_uniqueId; }
  const std::string &serialNumber() const { return m_serialNumber; }
  // True while the module runs its boot loader.
  bool isBootloader() const { return m_productId == TVX_BOOTLOADER_PRODUCT_ID; }

  void setNetName(const std::string &a_name) { m_netName = a_name; }
  void setTtyPath(const std::string &a_path) { m_ttyPath = a_path; }
  void setVendorId(const std::string &a_id) { m_vendorId = a_id; }
  void setProductId(const std::string &a_id) { m_productId = a_id; }
  void setUniqueId(const std::string &a_id) { m_uniqueId = a_id; }
  void setSerialNumber(const std::string &a_serial) { m_serialNumber = a_serial; }

private:
  std::string m_netName;
  std::string m_ttyPath;
  std::string m_vendorId;
  std::string m_productId;
  std::string m_uniqueId;
  std::string m_serialNumber;
};

// Discovered devices in directory order, owned by the list.
using TvxDeviceList = std::vector<std::unique_ptr<TvxDeviceDescription>>;
