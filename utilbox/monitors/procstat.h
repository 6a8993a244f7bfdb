// The kernel's "/proc/stat" as the monitors read it.
//
// The first line sums the CPU time of all processors in clock ticks:
//   "cpu  <user> <nice> <system> <idle> <iowait> <irq> <softirq> ..."
// (later columns such as steal are not used). "intr <total> <irq0> <irq1> ..."
// counts interrupts since boot, all together and per interrupt number;
// "ctxt <n>" counts context switches.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr const char PROCSTAT_PATH[] = "/proc/stat";

struct procstat_cpu {
  uint64_t user;
  uint64_t nice;
  uint64_t system;
  uint64_t idle;
  uint64_t iowait;
  uint64_t irq;
  uint64_t softirq;
};

// Parses the aggregate "cpu" line; false when it is not one or holds fewer
// than seven numbers.
bool procstat_parse_cpu(const char *line, procstat_cpu *out);

// A word of a line: `length` characters from `text` (not NUL-terminated).
struct procstat_word {
  const char *text;
  size_t length;
};

// Reads the blank-separated decimal numbers of a counter line's values
// ("intr" and "ctxt" lines after their name), at most `max` of them, into
// `out`. Returns how many were read, or -1 with `*bad` set to the first word
// that is not a number.
int procstat_parse_counters(const char *values, uint64_t *out, size_t max, procstat_word *bad);

// How far a counter moved between two samples. A counter that went back
// wrapped at 32 bits when both samples fit in 32 bits (per-interrupt counts
// are 32-bit in the kernel); otherwise it was reset and moved by 0.
uint64_t procstat_counter_delta(uint64_t before, uint64_t after);

// The seven time deltas between two samples and their total.
struct procstat_cpu_delta {
  procstat_cpu delta;
  uint64_t total;
};
procstat_cpu_delta procstat_cpu_between(const procstat_cpu &before, const procstat_cpu &after);

// Share of idle time between two samples, 0 to 1. Without a tick between
// the samples (the same figures twice) nothing ran: the share is 1.
double procstat_idle_share(const procstat_cpu_delta &d);
