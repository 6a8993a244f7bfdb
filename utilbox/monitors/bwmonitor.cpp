// `bwmonitor`: bandwidth of network interfaces, measured each period from
// the byte counters of the interface list, printed or kept in two JSON files:
//
//   "/var/run/stats/bwmonitor.json": "uptime", "period", "interfaces": per
//       interface "txRate" and "rxRate" in Mb/s (2^20 bits per second);
//   "/var/run/stats/bwprecise.json": the same with the rates in whole bits per
//       second, plus the byte counters "txBytes" and "rxBytes".
//
// Each file is written in full to a temporary file "<name>.XXXXXX" of its own
// and renamed into place, so a reader always finds a whole document, also
// with two instances running.
#include <jansson.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "applets.h"
#include "iflist.h"
#include "json-file.h"
#include "json-text.h"
#include "logging.h"
#include "monitor-clock.h"
#include "parse-number.h"
#include "stdout-check.h"
#include "uptime.h"

LOG_CONTEXT(BWMONITOR);

namespace {

constexpr uint32_t DEFAULT_PERIOD = 5;
constexpr uint32_t MAX_PERIOD = 300;
constexpr const char STATS_DIR[] = "/var/run/stats";
constexpr const char MONITOR_FILE[] = "/var/run/stats/bwmonitor.json";
constexpr const char PRECISE_FILE[] = "/var/run/stats/bwprecise.json";
constexpr double MEGABIT = 1048576.0;

volatile sig_atomic_t interrupted;

void on_interrupt(int) { interrupted = 1; }

struct bwmonitor_options {
  std::vector<std::string> names;  // empty: every interface except "lo"
  uint32_t period = DEFAULT_PERIOD;
  bool dump = false;
  bool fullscreen = false;
};

// One interface's figures at a sample, and its rates since the one before.
struct bwmonitor_iface {
  std::string name;
  uint64_t tx_bytes;
  uint64_t rx_bytes;
  double tx_bps;
  double rx_bps;
};

struct bwmonitor_sample {
  int64_t at_ms;
  std::vector<bwmonitor_iface> ifaces;
};

[[noreturn]] void bwmonitor_out_of_memory(void) {
  std::fprintf(stderr, "Memory allocation error.\n");
  std::exit(1);
}

void bwmonitor_usage(FILE *out, const char *program) {
  std::fprintf(out,
               "Usage: %s [options]\n"
               "\t-h\t\t\t\tthis help\n"
               "\t-i <interface[,interface]>\tinterfaces to monitor, default all except 'lo'\n"
               "\t-p <period>\t\t\tdata collection period in seconds, default %d\n"
               "\t-d\t\t\t \tredirect output to the %s file\n"
               "\t-f\t\t\t\tshow output in fullscreen\n\n",
               program, (int)DEFAULT_PERIOD, MONITOR_FILE);
}

void bwmonitor_add_names(bwmonitor_options *opts, const char *list) {
  std::string text(list);
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    std::string name = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (name.size() >= IFNAMSIZ) fatal("Invalid interface name length '%s'.\n", name.c_str());
    bool known = false;
    for (const std::string &seen : opts->names) known = known || seen == name;
    if (!known) opts->names.push_back(name);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

bwmonitor_options bwmonitor_parse(int argc, char **argv) {
  bwmonitor_options opts;
  int opt;
  while ((opt = getopt(argc, argv, "i:dp:hf")) != -1) {
    switch (opt) {
      case 'i':
        bwmonitor_add_names(&opts, optarg);
        break;
      case 'd':
        opts.dump = true;
        break;
      case 'p':
        if (!utils_parse_u32(optarg, &opts.period)) fatal("Cannot parse '%s' as number.\n", optarg);
        if (opts.period < 1 || opts.period > MAX_PERIOD)
          fatal("Valid number range for option -%c is 1 - %u.\n", opt, MAX_PERIOD);
        break;
      case 'f':
        opts.fullscreen = true;
        break;
      case 'h':
        bwmonitor_usage(stdout, argv[0]);
        std::exit(0);
      default:
        bwmonitor_usage(stderr, argv[0]);
        std::exit(1);
    }
  }
  return opts;
}

const bwmonitor_iface *bwmonitor_find(const bwmonitor_sample &sample, const std::string &name) {
  for (const bwmonitor_iface &iface : sample.ifaces)
    if (iface.name == name) return &iface;
  return nullptr;
}

// The counters of the monitored interfaces now, with the rates since
// `previous` (0 for an interface that was not there then, and for a counter
// that went back because its interface was made anew).
bwmonitor_sample bwmonitor_take_sample(const bwmonitor_options &opts,
                                       const bwmonitor_sample *previous) {
  bwmonitor_sample sample;
  sample.at_ms = monitor_now_ms();
  iflist list = {};
  if (iflist_read(&list) != 0) log_error("cannot read the interface list\n");
  std::vector<std::string> names = opts.names;
  if (names.empty())
    for (const iflist_iface *i = list.head; i; i = i->next)
      if (std::strcmp(i->name, "lo") != 0) names.push_back(i->name);
  double seconds = previous ? (double)(sample.at_ms - previous->at_ms) / 1000.0 : 0.0;
  for (const std::string &name : names) {
    const iflist_iface *now = iflist_find(&list, name.c_str());
    if (now == nullptr) continue;
    bwmonitor_iface iface = {name, now->counters.tx_bytes, now->counters.rx_bytes, 0.0, 0.0};
    const bwmonitor_iface *before = previous ? bwmonitor_find(*previous, name) : nullptr;
    if (before != nullptr && seconds > 0) {
      iface.tx_bps = (double)iflist_counter_delta(before->tx_bytes, iface.tx_bytes) * 8.0 / seconds;
      iface.rx_bps = (double)iflist_counter_delta(before->rx_bytes, iface.rx_bytes) * 8.0 / seconds;
    }
    sample.ifaces.push_back(iface);
  }
  iflist_free(&list);
  return sample;
}

void bwmonitor_check_names(const bwmonitor_options &opts, const bwmonitor_sample &sample) {
  for (const std::string &name : opts.names)
    if (bwmonitor_find(sample, name) == nullptr) fatal("Unknown interface '%s'.\n", name.c_str());
}

void bwmonitor_print(const bwmonitor_sample &sample, bool fullscreen) {
  if (fullscreen) std::printf("\x1b[2J\x1b[H");
  for (const bwmonitor_iface &iface : sample.ifaces)
    std::printf("%s:\tTX, Mbps: %.2f\tRX, Mbps: %.2f\n", iface.name.c_str(), iface.tx_bps / MEGABIT,
                iface.rx_bps / MEGABIT);
}

json_t *bwmonitor_checked(json_t *value) {
  if (value == nullptr) bwmonitor_out_of_memory();
  return value;
}

void bwmonitor_set(json_t *object, const char *key, json_t *value) {
  if (json_object_set_new(object, key, bwmonitor_checked(value)) != 0) bwmonitor_out_of_memory();
}

json_t *bwmonitor_document(const bwmonitor_sample &sample, long uptime, uint32_t period, bool precise) {
  json_t *doc = bwmonitor_checked(json_object());
  bwmonitor_set(doc, "uptime", json_integer(uptime));
  bwmonitor_set(doc, "period", json_integer(period));
  json_t *ifaces = bwmonitor_checked(json_object());
  bwmonitor_set(doc, "interfaces", ifaces);
  for (const bwmonitor_iface &iface : sample.ifaces) {
    json_t *entry = bwmonitor_checked(json_object());
    bwmonitor_set(ifaces, json_text_utf8(iface.name).c_str(), entry);
    if (precise) {
      bwmonitor_set(entry, "txRate", json_integer((json_int_t)std::llround(iface.tx_bps)));
      bwmonitor_set(entry, "rxRate", json_integer((json_int_t)std::llround(iface.rx_bps)));
      bwmonitor_set(entry, "txBytes", json_integer((json_int_t)iface.tx_bytes));
      bwmonitor_set(entry, "rxBytes", json_integer((json_int_t)iface.rx_bytes));
    } else {
      bwmonitor_set(entry, "txRate", json_real(iface.tx_bps / MEGABIT));
      bwmonitor_set(entry, "rxRate", json_real(iface.rx_bps / MEGABIT));
    }
  }
  return doc;
}

// Writes `doc` through a temporary file of its own beside `path` (so that
// two instances never write into the same one) and a rename. A failure
// leaves the previous file in place, is told on standard error, and ends the
// run: a reader would take the old figures for the current ones.
void bwmonitor_write(const char *path, json_t *doc) {
  if (json_file_write(path, doc) == JSON_FILE_WRITTEN) return;
  std::fprintf(stderr, "bwmonitor: cannot write %s: %s\n", path, std::strerror(errno));
  std::exit(1);
}

void bwmonitor_dump(const bwmonitor_sample &sample, uint32_t period) {
  long uptime = get_uptime();
  json_t *monitor = bwmonitor_document(sample, uptime, period, false);
  json_t *precise = bwmonitor_document(sample, uptime, period, true);
  bwmonitor_write(MONITOR_FILE, monitor);
  bwmonitor_write(PRECISE_FILE, precise);
  json_decref(monitor);
  json_decref(precise);
}

}  // namespace

namespace {

int bwmonitor_run(int argc, char **argv) {
  bwmonitor_options opts = bwmonitor_parse(argc, argv);
  bwmonitor_sample previous = bwmonitor_take_sample(opts, nullptr);
  bwmonitor_check_names(opts, previous);
  if (opts.dump && mkdir(STATS_DIR, 0755) != 0 && errno != EEXIST)
    fatal_errno("cannot create %s", STATS_DIR);
  monitor_on_signal(SIGINT, on_interrupt);
  const int64_t period_ms = (int64_t)opts.period * 1000;
  int64_t deadline = previous.at_ms + period_ms;
  while (monitor_sleep_until(deadline, &interrupted)) {
    bwmonitor_sample current = bwmonitor_take_sample(opts, &previous);
    if (opts.dump)
      bwmonitor_dump(current, opts.period);
    else
      bwmonitor_print(current, opts.fullscreen);
    if (!opts.dump && !stdout_flush_checked()) return 1;
    previous = std::move(current);
    // The next period ends one period after this one; a run late by more than
    // a period starts its count afresh.
    deadline += period_ms;
    if (deadline <= monitor_now_ms()) deadline = monitor_now_ms() + period_ms;
  }
  log_debug("interrupted, leaving\n");
  return 0;
}

}  // namespace

int bwmonitor_main(int argc, char **argv) {
  try {
    return bwmonitor_run(argc, argv);
  } catch (const std::bad_alloc &) {
    bwmonitor_out_of_memory();
  }
}
