// The `sysconf` applet: the configuration store's command line and its
// operations (list, erase, get, set, read, write), each on a freshly loaded
// store. Errors end the run through the fatal exits.
#pragma once

#include "flash.h"

struct sysconf_options {
  sysconf_mode mode = SYSCONF_MODE_DEFAULT;
  bool list = false, read = false, write = false;
  const char *erase = nullptr, *get = nullptr, *set = nullptr, *file = nullptr;
};

// Parses the command line. 0 when the operations may run, else the exit
// status of a usage error (the usage text is printed).
int sysconf_parse(int argc, char **argv, sysconf_options *options);
// Runs the operations in their fixed order on an attached, recovered store.
void sysconf_run(sysconf_flash *flash, const sysconf_options &options);
