// A radio module's interface managed by wpa_supplicant: added with
// "INTERFACE_ADD <name>\t\tnl80211\t/var/run/wpa_supplicant", removed with
// "INTERFACE_REMOVE <name>", its MAC address under "address" in STATUS.
#pragma once

#include "TvxManagedIface.h"

class TvxIface : public TvxManagedIface {
public:
  using TvxManagedIface::TvxManagedIface;
  bool add() override;
  const char *removalWord() const override { return "INTERFACE_REMOVE"; }
  const char *controlDirectory() const override { return "/var/run/wpa_supplicant"; }
  const char *macKey() const override { return "address"; }
};
