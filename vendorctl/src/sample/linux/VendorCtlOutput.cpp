#include "VendorCtlOutput.h"

#include <cstdio>

void VendorCtlSay(const std::string &a_line) {
  std::string line = a_line + "\n";
  fwrite(line.data(), 1, line.size(), stdout);
  fflush(stdout);
}
