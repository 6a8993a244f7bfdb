/*
 * Lists the radio modules that a USB scan finds, with no filter on the two optional arguments. The
 * result says whether discovery completed, and the partial results are kept either way.
 */
#include "TvxUsbDeviceLister.h"

#include "TvxDeviceDetect.h"

#include <optional>

bool TvxUsbDeviceLister::listDevices(std::vector<TvxDeviceDescription> &a_devices) {
  a_devices.clear();
  TvxDeviceList found;
  bool complete = TvxDeviceDetect().discover(TvxDeviceDetect::TVX_SCAN_RADIO_MODULES,
                                             std::nullopt, std::nullopt, found);
  for (const auto &device : found) a_devices.push_back(*device);
  return complete;
}
