// The Direct solution: no daemon; each command interface is a
// TvxNl80211Command on the device's network interface.
#pragma once

#include "TvxDeviceAccessIface.h"

class TvxNl80211ControlAccess : public TvxDeviceAccessIface {
public:
  bool initialise(const TvxManagedConfig *) override { return true; }
  bool checkHost() override { return true; }
  // Nothing when the netlink handle cannot be made.
  TvxCommandIface *getCommandIface(const TvxNetworkDevice &a_device) override;
  void returnCommandIface(TvxCommandIface *a_iface) override;
};
