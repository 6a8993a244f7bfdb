// The lister the program uses: the radio modules found on the USB bus.
#pragma once

#include "TvxDeviceLister.h"

class TvxUsbDeviceLister : public TvxDeviceLister {
public:
  bool listDevices(std::vector<TvxDeviceDescription> &a_devices) override;
};
