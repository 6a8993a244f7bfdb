// utilbox: one executable, fifteen applets chosen by the name under which it
// is started ("stats ..." through a link, or "utilbox stats ...").
#include <libgen.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "applets.h"
#include "logging.h"
#include "stdout-check.h"

namespace {

struct applet {
  const char *name;
  int (*entry)(int argc, char **argv);
};

constexpr applet APPLETS[] = {
#define UTILBOX_APPLET(name, entry) {name, entry},
#include "applets.def"
#undef UTILBOX_APPLET
};
constexpr size_t APPLET_COUNT = sizeof(APPLETS) / sizeof(APPLETS[0]);
constexpr size_t NAMES_PER_LINE = 4;

// The logging configuration runs as a constructor of the logging library
// before main; this reference keeps that part of the library linked in.
[[maybe_unused]] __attribute__((used)) void (*const logging_start_ref)(void) = logging_configure;

std::string base_name(const char *path) {
  std::string copy(path);
  return basename(copy.data());
}

int not_found(const char *name) {
  std::fprintf(stderr, "utilbox: applet '%s' not found.\n", name);
  for (size_t i = 0; i < APPLET_COUNT; i++) {
    if (i > 0 && i % NAMES_PER_LINE == 0) std::fputc('\n', stderr);
    std::fprintf(stderr, "%s ", APPLETS[i].name);
  }
  std::fprintf(stderr, "\ntotal count: %lu\n", (unsigned long)APPLET_COUNT);
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  std::string name = argc > 0 && argv[0] != nullptr ? base_name(argv[0]) : std::string();
  if (name == "utilbox" && argc >= 2) {
    name = base_name(argv[1]);
    argc--;
    argv++;
  }
  for (const applet &entry : APPLETS) {
    if (name != entry.name) continue;
    stdout_check_at_exit(entry.name);
    return entry.entry(argc, argv);
  }
  return not_found(name.c_str());
}
