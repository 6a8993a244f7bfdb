// Source of the modules the image library lists and the session selects from.
// The program uses the USB lister; tests give the library an in-memory one.
#pragma once

#include "TvxDeviceDescription.h"

#include <vector>

class TvxDeviceLister {
public:
  virtual ~TvxDeviceLister() = default;
  // Replaces a_devices with the modules present now, in discovery order.
  // Returns false when the scan met an error; the modules found before or
  // despite it are still in the list.
  virtual bool listDevices(std::vector<TvxDeviceDescription> &a_devices) = 0;
};
