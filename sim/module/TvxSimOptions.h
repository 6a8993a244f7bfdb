// Command line of the simulated module program (see README.md).
#pragma once

#include "TvxSimModule.h"

#include <string>

struct STvxSimOptions {
  STvxSimConfig config;
  std::string readyFile;
  bool help = false;
};

// Parses argv; false with a message on a usage error.
bool tvxSimParseOptions(int a_argc, char **a_argv, STvxSimOptions &a_options, std::string &a_error);
const char *tvxSimUsage();
