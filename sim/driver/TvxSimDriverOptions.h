// Command line of the simulated driver program (see README.md).
#pragma once

#include "TvxSimDriver.h"

#include <string>

struct STvxSimDriverOptions {
  STvxSimDriverConfig config;
  std::string readyFile;
  bool help = false;
};

// Parses argv; false with a message on a usage error.
bool tvxSimDriverParseOptions(int a_argc, char **a_argv, STvxSimDriverOptions &a_options, std::string &a_error);
const char *tvxSimDriverUsage();
