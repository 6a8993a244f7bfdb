// A device access solution through a daemon (wpa_supplicant or hostapd):
// one connection to the daemon's global control socket and a catalogue of
// the radio modules' network interfaces as TvxManagedIface objects.
//
// Initialising sets the global control path (from the user's option or the
// daemon's default), checks in /proc that the daemon runs and connects to
// it. The catalogue is built at the first request for a command interface:
// the first network interface of every radio module on USB, correlated with
// the daemon's "INTERFACES" (those it knows are connected at once), the
// others added to the daemon, and the MAC address of each read from
// "STATUS". A device is matched by its MAC address. Interfaces added here
// are removed from the daemon again at shutdown (at the latest when the host
// is destroyed); a removal the daemon refuses fails the shutdown. The client
// names of all connections lie in a private folder made for the host
// (TvxCtrlClientDir) and removed with it.
#pragma once

#include "TvxCtrlClientDir.h"
#include "TvxCtrlConnection.h"
#include "TvxDeviceAccessIface.h"
#include "TvxManagedIface.h"

#include <memory>
#include <string>
#include <vector>

class TvxManagedHost : public TvxDeviceAccessIface {
public:
  TvxManagedHost();
  ~TvxManagedHost() override;
  TvxManagedHost(const TvxManagedHost &) = delete;
  TvxManagedHost &operator=(const TvxManagedHost &) = delete;

  bool initialise(const TvxManagedConfig *a_option) override;
  bool checkHost() override;
  TvxCommandIface *getCommandIface(const TvxNetworkDevice &a_device) override;
  // The interface stays in the catalogue until the host goes.
  void returnCommandIface(TvxCommandIface *) override {}
  bool shutdown() override;

  bool inError() const { return m_error; }

  // Scans /proc for a process whose stat names a_name.
  static bool daemonRunning(const char *a_name);

protected:
  virtual const char *daemonName() const = 0;
  virtual const char *defaultGlobalPath() const = 0;
  // A catalogue entry for the interface (logs "    Added ...").
  virtual std::unique_ptr<TvxManagedIface> createIface(const std::string &a_name, TvxCtrlConnection &a_global) = 0;

private:
  bool buildCatalogue();
  bool listModuleInterfaces();
  bool correlate();
  bool decorate();

  // Declared first: it goes after every connection whose name lies in it.
  std::unique_ptr<TvxCtrlClientDir> m_clientDir;
  std::unique_ptr<TvxCtrlConnection> m_global;
  std::vector<std::unique_ptr<TvxManagedIface>> m_interfaces;
  bool m_error = false;
  bool m_catalogued = false;
};
