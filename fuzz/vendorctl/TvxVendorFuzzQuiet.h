// The vendor library logs to standard output; the fuzz targets silence it.
#pragma once

#include <cstdio>

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (freopen("/dev/null", "w", stdout) == nullptr) return 0;
  return 0;
}
