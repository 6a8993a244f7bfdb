/*
 * Parses the group options, makes the output folder, and runs each requested group through
 * stats_run_group, which takes the group's lock file, collects its JSON document and writes it.
 * The GROUPS table, indexed by stats_group_id, ties each option to its help text, output file,
 * lock path and unlock function. The interface list is read once, only when a group other than
 * system is wanted, shared by those groups and then freed.
 */
#include "stats.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "applets.h"
#include "ethernet.h"
#include "iflist.h"
#include "interfaces.h"
#include "logging.h"
#include "pidfile.h"
#include "stats-json.h"
#include "system.h"
#include "wireless-generic.h"

LOG_CONTEXT(STATS);

namespace {

constexpr char STATS_DIR[] = "/var/run/stats";

enum stats_group_id { GROUP_SYSTEM, GROUP_INTERFACES, GROUP_ETHERNET, GROUP_WIRELESS, GROUP_COUNT };

// Declared before GROUPS so each table row can point at its own instantiation, which reads the
// lock path back from GROUPS[id]; the rows must therefore stay in enum order.
template <int id>
void stats_unlock(void);

struct stats_group {
  char option;
  const char *help;
  const char *file;
  const char *lock;
  void (*unlock)(void);
};

const stats_group GROUPS[GROUP_COUNT] = {
    {'s', "\t-s\t\t       dump system stats to %s\n", "/var/run/stats/system.json",
     "/var/lock/system-stats.lock", stats_unlock<GROUP_SYSTEM>},
    {'i', "\t-i\t\t       dump interfaces stats to %s\n", "/var/run/stats/interfaces.json",
     "/var/lock/interfaces-stats.lock", stats_unlock<GROUP_INTERFACES>},
    {'e', "\t-e\t\t       dump ethernet stats to %s\n", "/var/run/stats/ethernet.json",
     "/var/lock/ethernet-stats.lock", stats_unlock<GROUP_ETHERNET>},
    {'w', "\t-w\t\t       dump wireless stats to %s\n", "/var/run/stats/wireless.json",
     "/var/lock/wireless-stats.lock", stats_unlock<GROUP_WIRELESS>},
};

template <int id>
void stats_unlock(void) {
  unlink(GROUPS[id].lock);
}

void stats_usage(const char *program) {
  std::fprintf(stderr, "Usage: %s [-ewisah]\n", program);
  // Options print in the order e, w, i, s, not in table order.
  for (int id : {GROUP_ETHERNET, GROUP_WIRELESS, GROUP_INTERFACES, GROUP_SYSTEM})
    std::fprintf(stderr, GROUPS[id].help, GROUPS[id].file);
  std::fprintf(stderr, "\t-a\t\t       dump all stats\n");
  std::fprintf(stderr, "\t-h\t\t       display usage and exit\n");
}

// Ends the run through exit(), so that the exit handlers remove the locks.
void stats_on_signal(int) { std::exit(1); }

void stats_install_signals(void) {
  struct sigaction action = {};
  action.sa_handler = stats_on_signal;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGTERM, SIGINT, SIGSEGV, SIGBUS}) sigaction(signal, &action, nullptr);
}

// Takes the group's lock (held until the process ends, when the exit handler
// removes it), collects the group's document and writes it.
// False when the file could not be written.
template <typename Collect>
bool stats_run_group(stats_group_id id, Collect collect) {
  const stats_group &group = GROUPS[id];
  utils_pidfile_lock(group.lock, group.unlock);
  json_t *doc = collect();
  bool written = stats_write_json(group.file, doc);
  json_decref(doc);
  return written;
}

}  // namespace

int stats_main(int argc, char **argv) {
  stats_install_signals();
  bool wanted[GROUP_COUNT] = {};
  // getopt keeps global state; resetting optind makes parsing start at argv[1] even if getopt ran
  // earlier in the process.
  optind = 1;
  opterr = 0;  // an unknown option is answered by the usage alone
  if (argc < 2) {
    stats_usage(argv[0]);
    return 1;
  }
  // 'a' marks every group. Any option that matches no row, including '?' for an unknown one,
  // prints the usage and returns 0 without running any group, even after valid options.
  for (int option; (option = getopt(argc, argv, "ewisah")) != -1;) {
    bool known = false;
    for (int id = 0; id < GROUP_COUNT; id++)
      if (option == GROUPS[id].option || option == 'a') wanted[id] = known = true;
    if (!known) {
      stats_usage(argv[0]);
      return 0;
    }
  }
  // Readers of other users must be able to enter the folder: 0755, as bwmonitor makes it.
  if (mkdir(STATS_DIR, 0755) != 0 && errno != EEXIST) fatal_errno("cannot create %s", STATS_DIR);
  bool all_written = true;
  // &= rather than && so that a file that fails does not stop later groups from being written.
  if (wanted[GROUP_SYSTEM]) all_written &= stats_run_group(GROUP_SYSTEM, system_collect);
  if (!wanted[GROUP_INTERFACES] && !wanted[GROUP_ETHERNET] && !wanted[GROUP_WIRELESS])
    return all_written ? 0 : STATS_EXIT_NOT_WRITTEN;
  iflist list = {};
  // A failed read is only logged; the groups still run on the list as iflist_read left it.
  if (iflist_read(&list) != 0) log_error("cannot read the interface list\n");
  if (wanted[GROUP_INTERFACES])
    all_written &= stats_run_group(GROUP_INTERFACES, [&list] { return interfaces_collect(&list); });
  if (wanted[GROUP_ETHERNET])
    all_written &= stats_run_group(GROUP_ETHERNET, [&list] { return ethernet_collect(&list); });
  if (wanted[GROUP_WIRELESS])
    all_written &= stats_run_group(GROUP_WIRELESS, [&list] { return wireless_collect(&list); });
  iflist_free(&list);
  return all_written ? 0 : STATS_EXIT_NOT_WRITTEN;
}
