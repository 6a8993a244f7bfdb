// Entries of the applets that are not built yet. Each says so and fails; a
// real entry replaces its line here when the applet is built.
#include <cstdio>

#include "applets.h"

namespace {
int not_built(const char *name) {
  std::fprintf(stderr, "utilbox: applet '%s' is not built yet\n", name);
  return 1;
}
}  // namespace

#define APPLET_NOT_BUILT(name, entry) \
  int entry(int, char **) { return not_built(name); }

APPLET_NOT_BUILT("logctl", logctl_main)
APPLET_NOT_BUILT("watchirq", watchirq_main)
APPLET_NOT_BUILT("bwmonitor", bwmonitor_main)
APPLET_NOT_BUILT("cpustat", cpustat_main)
APPLET_NOT_BUILT("eeprom", eeprom_main)
APPLET_NOT_BUILT("stats", stats_main)
APPLET_NOT_BUILT("init", init_main)
APPLET_NOT_BUILT("sysconf", sysconf_main)
APPLET_NOT_BUILT("update", update_main)
