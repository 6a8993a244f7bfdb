// `cpustat`: CPU time shares, or the CPU load, between two samples of
// "/proc/stat" taken a delay apart. "cpustat -l" redirected into
// "/var/run/cpustat" is the load history that `stats` reads: one "%.4f" line
// per result, each flushed as soon as it is known.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "applets.h"
#include "logging.h"
#include "monitor-clock.h"
#include "procstat.h"
#include "stdout-check.h"

namespace {

volatile sig_atomic_t interrupted;

void on_interrupt(int) { interrupted = 1; }

void cpustat_usage(void) {
  std::printf(
      "Usage: cpustat [-h] [-l] [-c count] [delay]\n"
      "\t-c count -- how many results to display (default: infinity)\n"
      "\t-l       -- display only cpu load\n"
      "\t-h       -- display this and exit\n");
}

procstat_cpu cpustat_sample(void) {
  FILE *file = std::fopen(PROCSTAT_PATH, "re");
  if (file == nullptr) fatal_errno("fopen() failed");
  char line[512];
  procstat_cpu cpu;
  bool parsed = std::fgets(line, sizeof(line), file) != nullptr && procstat_parse_cpu(line, &cpu);
  std::fclose(file);
  if (!parsed) fatal("fscanf() failed");
  return cpu;
}

double cpustat_percent(uint64_t part, uint64_t total) {
  return total == 0 ? 0.0 : (double)part * 100.0 / (double)total;
}

void cpustat_print(const procstat_cpu_delta &d, bool load_only) {
  if (load_only) {
    std::printf("%.4f\n", 1.0 - procstat_idle_share(d));
  } else {
    // No tick between the samples reads as an idle processor.
    double idle = d.total == 0 ? 100.0 : cpustat_percent(d.delta.idle, d.total);
    std::printf("user: %.2f niced: %.2f sys: %.2f idle: %.2f iowait: %.2f irq: %.2f\n",
                cpustat_percent(d.delta.user, d.total), cpustat_percent(d.delta.nice, d.total),
                cpustat_percent(d.delta.system, d.total), idle,
                cpustat_percent(d.delta.iowait, d.total),
                cpustat_percent(d.delta.irq + d.delta.softirq, d.total));
  }
}

constexpr double DELAY_MAX_SECONDS = 1e9;

// The absolute value of a decimal number of seconds.
bool cpustat_parse_delay(const char *text, double *out) {
  char *end;
  errno = 0;
  double value = std::fabs(std::strtod(text, &end));
  if (end == text || *end != '\0' || errno == ERANGE || !(value <= DELAY_MAX_SECONDS)) return false;
  *out = value;
  return true;
}

// The absolute value of a whole number.
bool cpustat_parse_count(const char *text, unsigned long long *out) {
  char *end;
  errno = 0;
  long long value = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0' || errno == ERANGE || value == LLONG_MIN) return false;
  *out = (unsigned long long)std::llabs(value);
  return true;
}

}  // namespace

int cpustat_main(int argc, char **argv) {
  unsigned long long count = 0;  // 0: until SIGINT
  bool load_only = false;
  int opt;
  while ((opt = getopt(argc, argv, ":c:lh")) != -1) {
    switch (opt) {
      case 'c':
        if (!cpustat_parse_count(optarg, &count))
          fatal("Cannot parse '%s' as number.\n", optarg);
        break;
      case 'l':
        load_only = true;
        break;
      default:
        cpustat_usage();
        return 0;
    }
  }
  if (argc - optind > 1) fatal("too many arguments given.\n");
  double delay = 0;
  if (optind < argc && !cpustat_parse_delay(argv[optind], &delay))
    fatal("Cannot parse '%s' as number.\n", argv[optind]);
  int64_t delay_ms = delay == 0 ? 1000 : (int64_t)std::llround(delay * 1000.0);

  monitor_on_signal(SIGINT, on_interrupt);
  for (unsigned long long done = 0; count == 0 || done < count; done++) {
    procstat_cpu before = cpustat_sample();
    monitor_sleep_until(monitor_now_ms() + delay_ms);
    cpustat_print(procstat_cpu_between(before, cpustat_sample()), load_only);
    if (!stdout_flush_checked()) return 1;
    monitor_sleep_until(0);  // an interrupt that came while reading ends the run here
    if (interrupted) break;
  }
  return 0;
}
