// The process-wide running flag: set before listening starts, cleared by
// SIGINT, SIGTERM, SIGHUP, a failed command or a standard output that
// cannot be written. Waits check it every second.
#pragma once

#include <atomic>

class TvxCommandIface;

extern std::atomic<bool> g_vendorCtlRunning;

// Sleeps up to a_seconds in steps of one second while the flag is set;
// answers the seconds counted.
unsigned long VendorCtlSleep(unsigned long a_seconds);

// The interface whose listening VendorCtlStop ends (nullptr: none).
void VendorCtlSetListening(TvxCommandIface *a_iface);
// From now on VendorCtlStop also ends a command's wait for the driver's
// answer (opening the interface and joining its events are left to finish).
void VendorCtlCommandsRunning();
// Clears the running flag, ends a command's wait for the driver's answer
// and asks the interface to stop listening, so that a replay ends before its
// next event. Safe in a signal handler.
void VendorCtlStop();
