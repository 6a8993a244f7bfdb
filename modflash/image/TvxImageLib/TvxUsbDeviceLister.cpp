#include "TvxUsbDeviceLister.h"

// The USB discovery library fills this list from the sysfs device tree; it is
// connected here together with that library. Until then no module is listed.
bool TvxUsbDeviceLister::listDevices(std::vector<TvxDeviceDesc> &a_devices) {
  a_devices.clear();
  return true;
}
