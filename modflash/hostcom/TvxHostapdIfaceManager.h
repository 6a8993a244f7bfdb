// The managed host through hostapd (global control socket by default
// "/var/run/hostapd-global"); its interfaces are TvxIfaceHostapd.
#pragma once

#include "TvxManagedHost.h"

class TvxHostapdIfaceManager : public TvxManagedHost {
protected:
  const char *daemonName() const override { return "hostapd"; }
  const char *defaultGlobalPath() const override { return "/var/run/hostapd-global"; }
  std::unique_ptr<TvxManagedIface> createIface(const std::string &a_name, TvxCtrlConnection &a_global) override;
};
