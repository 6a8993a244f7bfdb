// The system group of `stats`: load, memory, uptime, temperature and the
// current CPU load as "/var/run/stats/system.json".
//
//   "cpu": {"usage1min", "usage5min", "usage15min"  load averages in percent
//                                                   of all processors
//           "usage"}       median of the load history of `cpustat`, percent
//                          rounded, at most 100; -1 when there is none
//   "memory": {"usage" (percent used), "total", "free", "used"}  in the
//                          kernel's memory units
//   "uptime"               seconds
//   "temperature"          degrees Celsius (thermal zone 0, millidegrees / 1000);
//                          left out when the zone cannot be read
#pragma once

#include <jansson.h>

#include <cstddef>

inline constexpr const char SYSTEM_CPUSTAT_PATH[] = "/var/run/cpustat";
inline constexpr const char SYSTEM_THERMAL_PATH[] = "/sys/devices/virtual/thermal/thermal_zone0/temp";
inline constexpr size_t SYSTEM_CPUSTAT_MAX_VALUES = 100;

// The CPU load in percent from the load history `text` (decimal fractions
// separated by white space, the first 100 of them; reading stops at the first
// word that is not a finite number): the median times 100, rounded, from 0
// to 100; -1 when the text holds none.
int system_cpu_usage(const char *text);

// The whole system document; an empty object when sysinfo() fails.
json_t *system_collect(void);
