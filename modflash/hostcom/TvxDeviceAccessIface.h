// One way of reaching a module that the host's wireless stack drives (a
// device access solution): through wpa_supplicant, through hostapd, or
// straight to the driver. It hands out command interfaces for network
// devices and takes them back.
#pragma once

#include "TvxCommandIface.h"
#include "TvxManagedConfig.h"
#include "TvxNetworkDevice.h"

class TvxDeviceAccessIface {
public:
  virtual ~TvxDeviceAccessIface() = default;
  virtual bool initialise(const TvxManagedConfig *a_option) = 0;
  // Whether the daemon behind the solution still runs.
  virtual bool checkHost() = 0;
  virtual TvxCommandIface *getCommandIface(const TvxNetworkDevice &a_device) = 0;
  virtual void returnCommandIface(TvxCommandIface *a_iface) = 0;
};
