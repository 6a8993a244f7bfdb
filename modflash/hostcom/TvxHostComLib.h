// Entry of the host communication library: for a selected module it picks
// how the module is reached (a device access solution), keeps at most one
// solution alive (switching when a later device needs another) and hands out
// the module's command interface.
//
// Solutions by index (also the managed host kind of TvxManagedConfig):
//   0 "Managed-Supplicant"  wpa_supplicant control sockets
//   1 "Managed-Hostapd"     hostapd control sockets
//   2 "Direct"              nl80211 vendor commands, no daemon
#pragma once

#include "TvxCommandIface.h"
#include "TvxDeviceDescription.h"
#include "TvxManagedConfig.h"

#include <memory>

class TvxHostComLib {
public:
  // Without a managed host option the solution is Managed-Hostapd.
  explicit TvxHostComLib(const TvxManagedConfig *a_option);
  virtual ~TvxHostComLib();
  TvxHostComLib(const TvxHostComLib &) = delete;
  TvxHostComLib &operator=(const TvxHostComLib &) = delete;

  // The command interface of the device, or nothing (the reason is logged).
  TvxCommandIface *createCommandIface(const TvxDeviceDescription &a_device);
  void returnCommandIface(TvxCommandIface *a_iface);
  // Lets go of the current solution, undoing what it changed outside the
  // program (an interface added to a daemon, the client sockets). False when
  // something could not be undone (logged). The destructor does the same.
  bool release();

private:
  class TvxHostComLibImpl;
  std::unique_ptr<TvxHostComLibImpl> m_impl;
};
