// Runs the configuration reset of "update -r" with the sysconf program named
// by the argument: status 0 when it succeeded, 1 when it failed, 3 when the
// store could not be listed first.
#include "config-reset.h"

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  if (!config_reset_possible(argv[1])) return 3;
  return config_reset(argv[1]) ? 0 : 1;
}
