// A radio module's interface managed by hostapd: added with
// "ADD <name> /var/run/hostapd" and then set up as an access point
// ("SET ssid talvex-host-com-config", "SET channel 1", "SET hw_mode ad",
// "ENABLE"), removed with "REMOVE <name>", its MAC address under "bssid[0]"
// in STATUS.
#pragma once

#include "TvxManagedIface.h"

class TvxIfaceHostapd : public TvxManagedIface {
public:
  using TvxManagedIface::TvxManagedIface;
  bool add() override;
  const char *removalWord() const override { return "REMOVE"; }
  const char *controlDirectory() const override { return "/var/run/hostapd"; }
  const char *macKey() const override { return "bssid[0]"; }
};
