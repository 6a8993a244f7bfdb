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
  // Undoes what the solution changed outside the program (interfaces added
  // to a daemon) and lets go of its connections. False when something could
  // not be undone (logged). Runs again, doing nothing, on destruction.
  virtual bool shutdown() { return true; }
};
