// The process-wide running flag: set once listening started, cleared by
// SIGINT, SIGTERM, SIGHUP or a failed command. Waits check it every second.
#pragma once

#include <atomic>

extern std::atomic<bool> g_vendorCtlRunning;

// Sleeps up to a_seconds in steps of one second while the flag is set;
// answers the seconds counted.
unsigned long VendorCtlSleep(unsigned long a_seconds);
