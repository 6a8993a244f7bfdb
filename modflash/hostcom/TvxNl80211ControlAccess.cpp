/*
 * Hands out a freshly made nl80211 command for each request; the caller owns it until it gives it
 * back, and it is deleted at that point.
 */
#include "TvxNl80211ControlAccess.h"

#include "TvxNl80211Command.h"

#include <memory>

TvxCommandIface *TvxNl80211ControlAccess::getCommandIface(const TvxNetworkDevice &a_device) {
  auto command = std::make_unique<TvxNl80211Command>(a_device.netName());
  // When the netlink handle could not be made, the unique_ptr frees the command and the caller
  // gets null.
  return command->opened() ? command.release() : nullptr;
}

void TvxNl80211ControlAccess::returnCommandIface(TvxCommandIface *a_iface) { delete a_iface; }
