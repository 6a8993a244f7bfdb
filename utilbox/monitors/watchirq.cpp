// `watchirq`: per-period packet, bandwidth, interrupt and context-switch
// rates, printed or appended to a log file that is rotated at a given size.
//
// Rates are the counter deltas divided by the whole seconds that passed
// between two samples (0 below one second); Mb/s are bytes * 8 / (seconds *
// 2^20). The interface counters are 64 bits wide: one that went back was
// reset (iflist.h). Per-interrupt counts of "/proc/stat" are 32 bits wide
// and wrap (procstat.h). Samples are taken a period apart; one that comes more than 5 %
// late is reported as "delayed".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "applets.h"
#include "iflist.h"
#include "logging.h"
#include "monitor-clock.h"
#include "parse-number.h"
#include "procstat.h"
#include "stdout-check.h"

namespace {

constexpr uint32_t DEFAULT_PERIOD = 1;
constexpr uint64_t DEFAULT_ROTATE_BYTES = 1048576;
constexpr size_t IRQ_COUNTERS = 128;  // the first interrupt numbers of the "intr" line
constexpr int64_t IDLE_WINDOW_MS = 50;
constexpr double MEGABIT = 1048576.0;

struct watchirq_options {
  const char *ifname = nullptr;
  bool irqs = false;
  const char *log_path = nullptr;
  uint64_t rotate_bytes = DEFAULT_ROTATE_BYTES;
  uint32_t period = DEFAULT_PERIOD;
};

struct watchirq_procstat {
  procstat_cpu cpu;
  uint64_t intr_total;
  uint64_t irq[IRQ_COUNTERS];
  size_t irq_count;
  uint64_t ctxt;
};

struct watchirq_sample {
  int64_t at_ms;
  iflist_counters iface;
  watchirq_procstat stat;
};

struct watchirq_log {
  const char *path;
  uint64_t rotate_bytes;
  FILE *file;
};

[[noreturn]] void watchirq_bad_number(const char *text, size_t length) {
  fatal("Cannot convert '%.*s' to number.\n", (int)(length > 64 ? 64 : length), text);
}

// The numbers of a counter line; a word that is no number ends the run.
size_t watchirq_parse_counters(const char *values, uint64_t *out, size_t max) {
  procstat_word bad;
  int count = procstat_parse_counters(values, out, max, &bad);
  if (count < 0) watchirq_bad_number(bad.text, bad.length);
  return (size_t)count;
}

void watchirq_parse_intr(const char *values, watchirq_procstat *stat) {
  uint64_t counters[1 + IRQ_COUNTERS];
  size_t count = watchirq_parse_counters(values, counters, 1 + IRQ_COUNTERS);
  if (count == 0) return;
  stat->intr_total = counters[0];
  stat->irq_count = count - 1;
  std::copy(counters + 1, counters + count, stat->irq);
}

watchirq_procstat watchirq_read_procstat(void) {
  FILE *file = std::fopen(PROCSTAT_PATH, "re");
  if (file == nullptr) fatal("Cannot open '%s' file.\n", PROCSTAT_PATH);
  watchirq_procstat stat = {};
  char *line = nullptr;
  size_t size = 0;
  while (getline(&line, &size, file) > 0) {
    if (std::strncmp(line, "cpu ", 4) == 0) {
      if (!procstat_parse_cpu(line, &stat.cpu)) watchirq_bad_number(line, std::strcspn(line, "\n"));
    } else if (std::strncmp(line, "intr ", 5) == 0) {
      watchirq_parse_intr(line + 5, &stat);
    } else if (std::strncmp(line, "ctxt ", 5) == 0) {
      watchirq_parse_counters(line + 5, &stat.ctxt, 1);
    }
  }
  std::free(line);
  std::fclose(file);
  return stat;
}

// The interface's counters now; false when it is gone.
bool watchirq_read_iface(const char *name, iflist_counters *out) {
  iflist list = {};
  int rc = iflist_read(&list);
  const iflist_iface *iface = iflist_find(&list, name);
  bool found = rc == 0 && iface != nullptr;
  if (found) *out = iface->counters;
  iflist_free(&list);
  return found;
}

watchirq_sample watchirq_take_sample(const watchirq_options &opts, const watchirq_sample *previous) {
  watchirq_sample sample = {};
  sample.at_ms = monitor_now_ms();
  // A vanished interface keeps its last figures: it moved by nothing.
  if (opts.ifname != nullptr && !watchirq_read_iface(opts.ifname, &sample.iface) && previous)
    sample.iface = previous->iface;
  if (opts.irqs) sample.stat = watchirq_read_procstat();
  return sample;
}

unsigned watchirq_rate(uint64_t delta, int64_t seconds) {
  if (seconds <= 0) return 0;
  uint64_t rate = delta / (uint64_t)seconds;
  return rate > UINT_MAX ? UINT_MAX : (unsigned)rate;
}

double watchirq_mbps(uint64_t bytes, int64_t seconds) {
  return seconds <= 0 ? 0.0 : (double)bytes * 8.0 / ((double)seconds * MEGABIT);
}

struct watchirq_traffic {
  unsigned tx_packets, rx_packets;
  double tx_mbps, rx_mbps;
};

watchirq_traffic watchirq_traffic_between(const iflist_counters &a, const iflist_counters &b,
                                          int64_t seconds) {
  return {watchirq_rate(iflist_counter_delta(a.tx_packets, b.tx_packets), seconds),
          watchirq_rate(iflist_counter_delta(a.rx_packets, b.rx_packets), seconds),
          watchirq_mbps(iflist_counter_delta(a.tx_bytes, b.tx_bytes), seconds),
          watchirq_mbps(iflist_counter_delta(a.rx_bytes, b.rx_bytes), seconds)};
}

void watchirq_print_iface(const iflist_counters &a, const iflist_counters &b, int64_t seconds) {
  watchirq_traffic t = watchirq_traffic_between(a, b, seconds);
  std::printf(" TX(p): %u", t.tx_packets);
  std::printf(" RX(p): %u", t.rx_packets);
  std::printf(" SUM: %.2fMbps, TX: %.2fMbps, RX: %.2fMbps", t.tx_mbps + t.rx_mbps, t.tx_mbps,
              t.rx_mbps);
  uint64_t tx_dropped = iflist_counter_delta(a.tx_dropped, b.tx_dropped);
  uint64_t rx_dropped = iflist_counter_delta(a.rx_dropped, b.rx_dropped);
  if (tx_dropped != 0 || rx_dropped != 0) {
    std::printf(" TX(d): %u", watchirq_rate(tx_dropped, seconds));
    std::printf(" RX(d): %u", watchirq_rate(rx_dropped, seconds));
  }
  std::printf("\n");
}

void watchirq_print_irqs(const watchirq_procstat &a, const watchirq_procstat &b, int64_t seconds) {
  size_t count = a.irq_count < b.irq_count ? a.irq_count : b.irq_count;
  for (size_t i = 0; i < count; i++) {
    uint64_t delta = procstat_counter_delta(a.irq[i], b.irq[i]);
    if (delta != 0) std::printf(" IRQ%u:%u", (unsigned)i, watchirq_rate(delta, seconds));
  }
  std::printf(" total: %u, ctxs: %u\n",
              watchirq_rate(procstat_counter_delta(a.intr_total, b.intr_total), seconds),
              watchirq_rate(procstat_counter_delta(a.ctxt, b.ctxt), seconds));
}

// Idle share of the processors, in percent, over a short window.
double watchirq_idle_percent(void) {
  procstat_cpu before = watchirq_read_procstat().cpu;
  monitor_sleep_until(monitor_now_ms() + IDLE_WINDOW_MS);
  procstat_cpu after = watchirq_read_procstat().cpu;
  return procstat_idle_share(procstat_cpu_between(before, after)) * 100.0;
}

// A symbolic link at the log's name is refused, as for the other output
// files: the name is often in /tmp, and the applet runs as root.
void watchirq_log_open(watchirq_log *log) {
  int fd = open(log->path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  log->file = fd < 0 ? nullptr : fdopen(fd, "a");
  if (log->file == nullptr) fatal("can't create output %s file", log->path);
  std::fprintf(log->file, "#%12s %16s %7s %7s %8s %8s %9s\n", "time", "TX(p)/s", "RX(p)/s", "SUM",
               "TX,Mbps", "RX,Mbps", "idle,%");
}

void watchirq_log_flush(watchirq_log *log) {
  if (std::fflush(log->file) != 0) fatal_errno("can't write output %s file", log->path);
}

// A file that has reached the rotation size becomes "<name>.1".
void watchirq_log_rotate(watchirq_log *log) {
  struct stat st;
  if (fstat(fileno(log->file), &st) != 0 || (uint64_t)st.st_size < log->rotate_bytes) return;
  std::fclose(log->file);
  std::string old_path = std::string(log->path) + ".1";
  if (rename(log->path, old_path.c_str()) != 0)
    fatal_errno("can't move output %s file to %s", log->path, old_path.c_str());
  watchirq_log_open(log);
}

void watchirq_log_append(watchirq_log *log, const watchirq_sample &a, const watchirq_sample &b,
                         int64_t seconds) {
  watchirq_traffic t = watchirq_traffic_between(a.iface, b.iface, seconds);
  double idle = watchirq_idle_percent();
  watchirq_log_rotate(log);
  std::fprintf(log->file, "%13u %16u %7u %7.2f %8.2f %8.2f %9.2f\n", (unsigned)std::time(nullptr),
               t.tx_packets, t.rx_packets, t.tx_mbps + t.rx_mbps, t.tx_mbps, t.rx_mbps, idle);
  watchirq_log_flush(log);
}

void watchirq_check_ifname(const char *name) {
  if (std::strlen(name) >= IFNAMSIZ) fatal("Invalid interface name length '%s'.\n", name);
  iflist_counters ignored;
  if (!watchirq_read_iface(name, &ignored)) fatal("Unknown interface '%s'.\n", name);
}

watchirq_options watchirq_parse(int argc, char **argv) {
  watchirq_options opts;
  int opt;
  while ((opt = getopt(argc, argv, "i:n:o:r:")) != -1) {
    switch (opt) {
      case 'i':
        opts.ifname = optarg;
        break;
      case 'n':  // its argument means nothing
        opts.irqs = true;
        break;
      case 'o':
        opts.log_path = optarg;
        break;
      case 'r':
        if (!utils_parse_u64(optarg, &opts.rotate_bytes))
          fatal("Cannot parse '%s' as number.\n", optarg);
        break;
      default:
        std::exit(1);
    }
  }
  if (argc - optind > 1) {
    for (int i = optind + 1; i < argc; i++) std::fprintf(stderr, "invalid extra option '%s'\n", argv[i]);
    fatal("too many arguments given.\n");
  }
  if (optind < argc && (!utils_parse_u32(argv[optind], &opts.period) || opts.period == 0))
    fatal("Cannot parse '%s' as number.\n", argv[optind]);
  return opts;
}

}  // namespace

int watchirq_main(int argc, char **argv) {
  watchirq_options opts = watchirq_parse(argc, argv);
  if (opts.ifname != nullptr) watchirq_check_ifname(opts.ifname);
  const int64_t period_ms = (int64_t)opts.period * 1000;
  watchirq_sample previous = watchirq_take_sample(opts, nullptr);
  watchirq_log log = {opts.log_path, opts.rotate_bytes, nullptr};
  if (log.path != nullptr) {
    watchirq_log_open(&log);
    watchirq_log_flush(&log);
  }
  for (;;) {
    // Periods are counted from sample to sample, so that the time spent
    // sampling (50 ms of CPU idle share with "-o") is no delay of its own.
    monitor_sleep_until(previous.at_ms + period_ms);
    watchirq_sample current = watchirq_take_sample(opts, &previous);
    int64_t elapsed_ms = current.at_ms - previous.at_ms;
    if (elapsed_ms * 100 > period_ms * 105) std::printf("delayed %dms\n", (int)(elapsed_ms - period_ms));
    int64_t seconds = elapsed_ms / 1000;
    if (log.path != nullptr) {
      watchirq_log_append(&log, previous, current, seconds);
    } else {
      if (opts.ifname != nullptr) watchirq_print_iface(previous.iface, current.iface, seconds);
      if (opts.irqs) watchirq_print_irqs(previous.stat, current.stat, seconds);
    }
    if (!stdout_flush_checked()) return 1;
    previous = current;
  }
}
