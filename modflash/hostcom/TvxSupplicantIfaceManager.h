// The managed host through wpa_supplicant (global control socket by default
// "/var/run/wpa_supplicant-global"); its interfaces are TvxIface.
#pragma once

#include "TvxManagedHost.h"

class TvxSupplicantIfaceManager : public TvxManagedHost {
protected:
  const char *daemonName() const override { return "wpa_supplicant"; }
  const char *defaultGlobalPath() const override { return "/var/run/wpa_supplicant-global"; }
  std::unique_ptr<TvxManagedIface> createIface(const std::string &a_name, TvxCtrlConnection &a_global) override;
};
