/*
 * Process-wide stop state. VendorCtlStop clears the running flag, interrupts a command's wait once
 * VendorCtlCommandsRunning has been called, and stops the interface registered with
 * VendorCtlSetListening.
 */
#include "VendorCtlRunning.h"

#include "TvxCommandIface.h"
#include "TvxVendorLib.h"

#include <unistd.h>

std::atomic<bool> g_vendorCtlRunning{false};

namespace {

std::atomic<TvxCommandIface *> g_listening{nullptr};
std::atomic<bool> g_commands{false};

bool listeningFailed() {
  TvxCommandIface *iface = g_listening.load();
  return iface != nullptr && iface->ListeningFailed();
}

}  // namespace

unsigned long VendorCtlSleep(unsigned long a_seconds) {
  unsigned long slept = 0;
  // The loop also ends once the registered interface reports failed listening, so a failed listen
  // does not wait out the whole period.
  while (slept < a_seconds && g_vendorCtlRunning && !listeningFailed()) {
    sleep(1);  // a signal ends it early
    ++slept;
  }
  return slept;
}

void VendorCtlSetListening(TvxCommandIface *a_iface) { g_listening = a_iface; }

void VendorCtlCommandsRunning() { g_commands = true; }

void VendorCtlStop() {
  g_vendorCtlRunning = false;
  if (g_commands.load()) TvxVendorLib::InterruptWaits();
  TvxCommandIface *iface = g_listening.load();
  if (iface != nullptr) iface->StopListening();
}
