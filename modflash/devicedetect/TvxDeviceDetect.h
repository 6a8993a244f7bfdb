// USB discovery of the radio modules.
//
// The scan walks the sysfs USB device directory. For each device it reads the
// first line of "idVendor", "idProduct" and "serial", keeps the devices the
// scan mode asks for, and finds the network interface the device's driver
// created (device/net/<name>) and the tty of its serial function
// (device/<device>:<config>.<interface>/tty/<name>).
#pragma once

#include "TvxDeviceDescription.h"

#include <optional>
#include <string>

// Where the scan looks. Production uses the defaults; tests point both at a
// fake tree.
struct STvxUsbScanPaths {
  std::string usbDevices = "/sys/bus/usb/devices";
  // Directory that holds the tty nodes; tty paths are this + "/" + name.
  std::string devDir = "/dev";
};

class TvxDeviceDetect {
public:
  enum Mode : int {
    TVX_SCAN_RADIO_MODULES = 0,  // the maker's radio modules
    TVX_SCAN_OTHER_PRODUCTS = 1, // the maker's product ids 01CA and 0100
    TVX_SCAN_GIVEN_IDS = 2,      // a given vendor and/or product id
    TVX_SCAN_ALL = 3,            // any other mode value: every USB device
  };

  static constexpr const char *TVX_VENDOR_ID = "7341";

  explicit TvxDeviceDetect(STvxUsbScanPaths a_paths = {});
  virtual ~TvxDeviceDetect() = default;

  // Appends one description per kept device to a_list (directory order).
  // Returns false when the directory cannot be opened or a kept device's
  // product id is unreadable (the other devices are still listed).
  bool discover(int a_mode, const std::optional<std::string> &a_vendorId,
                const std::optional<std::string> &a_productId, TvxDeviceList &a_list) const;

  // "libtvxdevicedetect: 0.0.0 <date> <time> build"
  static std::string versionBanner();

private:
  bool keep(int a_mode, const std::string &a_vendor, const std::string &a_product,
            const std::optional<std::string> &a_vendorId,
            const std::optional<std::string> &a_productId) const;
  void findNetInterface(const std::string &a_devicePath, TvxDeviceDescription &a_desc) const;
  void findInterfaceTty(const std::string &a_devicePath, TvxDeviceDescription &a_desc) const;
  void findAnyTty(const std::string &a_devicePath, TvxDeviceDescription &a_desc) const;
  void addTty(const std::string &a_name, TvxDeviceDescription &a_desc) const;

  STvxUsbScanPaths m_paths;
};
