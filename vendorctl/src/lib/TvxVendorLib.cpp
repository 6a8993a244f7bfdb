/*
 * Opens managed command interfaces by name and discards any that lack a command transport; closing
 * deletes the interface, and interrupting waits is passed to the netlink layer.
 */
#include "TvxVendorLib.h"

#include "TvxManagedIface.h"
#include "TvxVendorInterfaceLinux.h"

TvxCommandIface *TvxVendorLib::OpenInterface(const std::string &a_interface) {
  auto *iface = new TvxManagedIface(a_interface);
  if (!iface->HasCommandInterface()) {
    delete iface;
    return nullptr;
  }
  return iface;
}

void TvxVendorLib::InterruptWaits() { TvxNetlinkInterrupt(); }

bool TvxVendorLib::CloseInterface(TvxCommandIface *a_interface) {
  delete a_interface;
  return true;
}
