// Targets whose parsers report on standard output and standard error run
// with both closed (-close_fd_mask=3, added before the other flags);
// libFuzzer keeps its own copy of standard error for its reports.
#pragma once

#include <vector>

extern "C" int LLVMFuzzerInitialize(int *a_argc, char ***a_argv) {
  static std::vector<char *> arguments(*a_argv, *a_argv + *a_argc);
  static char quiet[] = "-close_fd_mask=3";
  arguments.insert(arguments.begin() + 1, quiet);
  arguments.push_back(nullptr);
  *a_argc += 1;
  *a_argv = arguments.data();
  return 0;
}
