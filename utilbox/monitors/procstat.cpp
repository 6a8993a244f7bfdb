// Parsing and deltas of "/proc/stat" samples.
#include "procstat.h"

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Copies the seven numbers into a local first, so `*out` is left untouched when the line does not
// parse.
bool procstat_parse_cpu(const char *line, procstat_cpu *out) {
  // "cpu" followed by blanks: the per-processor lines are "cpu0", "cpu1", ...
  if (std::strncmp(line, "cpu", 3) != 0 || (line[3] != ' ' && line[3] != '\t')) return false;
  procstat_cpu cpu = {};
  // Scanning starts after "cpu", and each conversion skips the blanks before its number. Columns
  // after the seventh are never read, so "cpu  10 0 5 100 2 0 1 0 0 0" yields seven fields.
  int fields = std::sscanf(line + 3, "%" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64
                                     " %" SCNu64 " %" SCNu64,
                           &cpu.user, &cpu.nice, &cpu.system, &cpu.idle, &cpu.iowait, &cpu.irq,
                           &cpu.softirq);
  if (fields != 7) return false;
  *out = cpu;
  return true;
}

// A word ends at a blank, tab or newline. It must begin with a digit and strtoull must consume all
// of it, because strtoull alone would accept a sign. Given "12 7 x", the first two slots of `out`
// hold 12 and 7, and the call returns -1 with `*bad` set to "x" of length 1.
int procstat_parse_counters(const char *values, uint64_t *out, size_t max, procstat_word *bad) {
  size_t count = 0;
  const char *p = values;
  // The INT_MAX bound keeps the count representable as the int that is returned.
  while (count < max && count < INT_MAX) {
    while (*p == ' ' || *p == '\t') p++;
    size_t length = std::strcspn(p, " \t\n");
    // An empty word means the end of the string or a newline, which ends the line.
    if (length == 0) break;
    char *end;
    errno = 0;
    unsigned long long value = std::strtoull(p, &end, 10);
    if (end != p + length || errno == ERANGE || *p < '0' || *p > '9') {
      *bad = {p, length};
      return -1;
    }
    out[count++] = value;
    p += length;
  }
  return (int)count;
}

// Example: before = 4294967290 and after = 5 gives 2^32 - 4294967290 + 5 = 11. If before is above
// 32 bits and after is smaller, the result is 0.
uint64_t procstat_counter_delta(uint64_t before, uint64_t after) {
  if (after >= before) return after - before;
  if (before <= UINT32_MAX) return (UINT64_C(1) << 32) - before + after;
  return 0;
}

procstat_cpu_delta procstat_cpu_between(const procstat_cpu &before, const procstat_cpu &after) {
  // The kernel's iowait figure may step back; such a step counts as no time.
  auto moved = [](uint64_t a, uint64_t b) { return b > a ? b - a : 0; };
  procstat_cpu_delta d = {};
  d.delta.user = moved(before.user, after.user);
  d.delta.nice = moved(before.nice, after.nice);
  d.delta.system = moved(before.system, after.system);
  d.delta.idle = moved(before.idle, after.idle);
  d.delta.iowait = moved(before.iowait, after.iowait);
  d.delta.irq = moved(before.irq, after.irq);
  d.delta.softirq = moved(before.softirq, after.softirq);
  d.total = d.delta.user + d.delta.nice + d.delta.system + d.delta.idle + d.delta.iowait +
            d.delta.irq + d.delta.softirq;
  return d;
}

double procstat_idle_share(const procstat_cpu_delta &d) {
  return d.total == 0 ? 1.0 : (double)d.delta.idle / (double)d.total;
}
