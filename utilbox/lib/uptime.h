// The system's uptime.
// Defined in utils.cpp with the other small common utilities (context `lib.utils`).
#pragma once

// Seconds since boot, or -1 (logged at warn) when sysinfo() fails.
long get_uptime(void);
