// Entries of the applets that are not built yet. Each says so and fails; a
// real entry replaces its line here when the applet is built.
#include <cstdio>

#include "applets.h"

namespace {
[[maybe_unused]] int not_built(const char *name) {
  std::fprintf(stderr, "utilbox: applet '%s' is not built yet\n", name);
  return 1;
}
}  // namespace

#define APPLET_NOT_BUILT(name, entry) \
  int entry(int, char **) { return not_built(name); }

