/*
 * Builds the system document from sysinfo, the online processor count, the cpustat history file
 * and thermal zone 0. system_collect calls the helpers in turn, and each reads its own source. An
 * unreadable history gives a usage of -1 and an unreadable zone leaves the temperature out; only a
 * sysinfo failure empties the whole document.
 */
#include "system.h"

#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "logging.h"
#include "small-file.h"
#include "stats-json.h"

LOG_CONTEXT(STATS_SYSTEM);

namespace {

constexpr size_t CPUSTAT_READ_MAX = 4096;  // 100 lines of "%.4f" take 700 bytes
constexpr size_t THERMAL_READ_MAX = 64;

// The kernel scales loads by 1 << SI_LOAD_SHIFT: a load of 1.0 (65536) on 4 processors gives 100 /
// 4 = 25 percent.
double system_load_percent(unsigned long load, long processors) {
  return (double)load * 100.0 / (double)(1 << SI_LOAD_SHIFT) / (double)processors;
}

// The current load from the history of `cpustat`.
int system_current_load(void) {
  // Static, so the 4 KiB buffer does not sit on the stack.
  static char text[CPUSTAT_READ_MAX];
  if (small_file_text(SYSTEM_CPUSTAT_PATH, text, sizeof text) < 0) {
    log_error("Failed to open %s\n", SYSTEM_CPUSTAT_PATH);
    return -1;
  }
  // A cut last line would read as a wrong figure: keep whole lines only.
  size_t length = std::strlen(text);
  // A text of sizeof text - 1 bytes may have been cut by the read. A text with no newline at all
  // is used as it is.
  if (length == sizeof text - 1) {
    char *last = std::strrchr(text, '\n');
    if (last != nullptr) last[1] = '\0';
  }
  return system_cpu_usage(text);
}

json_t *system_temperature(void) {
  char text[THERMAL_READ_MAX];
  if (small_file_text(SYSTEM_THERMAL_PATH, text, sizeof text) < 0) return nullptr;
  char *end;
  errno = 0;
  long millidegrees = std::strtol(text, &end, 10);
  while (*end == '\n' || *end == ' ') end++;
  if (end == text || *end != '\0' || errno != 0) {
    log_warn("unreadable temperature '%s' in %s\n", text, SYSTEM_THERMAL_PATH);
    return nullptr;
  }
  return json_real((double)millidegrees / 1000.0);
}

}  // namespace

// Example: "0.2 0.5 0.3" sorts to 0.2 0.3 0.5 with median 0.3, giving 30; "0.2 0.4" averages its
// two middle values to 0.3, also giving 30.
int system_cpu_usage(const char *text) {
  double values[SYSTEM_CPUSTAT_MAX_VALUES];
  size_t count = 0;
  const char *at = text;
  while (count < SYSTEM_CPUSTAT_MAX_VALUES) {
    char *end;
    double value = std::strtod(at, &end);
    if (end == at || !std::isfinite(value)) break;
    values[count++] = value;
    at = end;
  }
  if (count == 0) return -1;
  std::sort(values, values + count);
  double median = count % 2 ? values[count / 2] : (values[count / 2 - 1] + values[count / 2]) / 2.0;
  // A load is 0 to 100 percent; -1 stays the mark of "no history".
  double percent = std::round(median * 100.0);
  return percent > 100.0 ? 100 : percent < 0.0 ? 0 : (int)percent;
}

json_t *system_collect(void) {
  json_t *doc = stats_object();
  struct sysinfo info;
  if (sysinfo(&info) != 0) {
    log_error("Failed to get sysinfo, error %d\n", errno);
    return doc;
  }
  long processors = sysconf(_SC_NPROCESSORS_ONLN);
  // At least 1, so the load percentages never divide by zero or by a negative count.
  if (processors < 1) processors = 1;
  json_t *cpu = stats_object();
  stats_set(doc, "cpu", cpu);
  stats_set(cpu, "usage1min", json_real(system_load_percent(info.loads[0], processors)));
  stats_set(cpu, "usage5min", json_real(system_load_percent(info.loads[1], processors)));
  stats_set(cpu, "usage15min", json_real(system_load_percent(info.loads[2], processors)));
  stats_set(cpu, "usage", json_integer(system_current_load()));
  json_t *memory = stats_object();
  stats_set(doc, "memory", memory);
  // Used memory is totalram minus freeram; a zero total gives 0 percent instead of a division by
  // zero.
  double used_share = info.totalram == 0 ? 0.0 : 1.0 - (double)info.freeram / (double)info.totalram;
  stats_set(memory, "usage", json_real(used_share * 100.0));
  stats_set(memory, "total", json_integer((json_int_t)info.totalram));
  stats_set(memory, "free", json_integer((json_int_t)info.freeram));
  stats_set(memory, "used", json_integer((json_int_t)(info.totalram - info.freeram)));
  stats_set(doc, "uptime", json_integer(info.uptime));
  json_t *temperature = system_temperature();
  if (temperature != nullptr) stats_set(doc, "temperature", temperature);
  return doc;
}
