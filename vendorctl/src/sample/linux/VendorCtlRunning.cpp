#include "VendorCtlRunning.h"

#include "TvxCommandIface.h"

#include <unistd.h>

std::atomic<bool> g_vendorCtlRunning{false};

namespace {

std::atomic<TvxCommandIface *> g_listening{nullptr};

bool listeningFailed() {
  TvxCommandIface *iface = g_listening.load();
  return iface != nullptr && iface->ListeningFailed();
}

}  // namespace

unsigned long VendorCtlSleep(unsigned long a_seconds) {
  unsigned long slept = 0;
  while (slept < a_seconds && g_vendorCtlRunning && !listeningFailed()) {
    sleep(1);  // a signal ends it early
    ++slept;
  }
  return slept;
}

void VendorCtlSetListening(TvxCommandIface *a_iface) { g_listening = a_iface; }

void VendorCtlStop() {
  g_vendorCtlRunning = false;
  TvxCommandIface *iface = g_listening.load();
  if (iface != nullptr) iface->StopListening();
}
