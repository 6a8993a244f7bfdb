// Fuzz targets keep modflash's diagnostics out of libFuzzer's output: error
// lines of the log go to standard output and parser notes to std::cerr, so
// both are silenced; libFuzzer's own reports are unaffected.
#pragma once

#include "TvxLog.h"

#include <cstdio>
#include <iostream>

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  TvxLog::setVerbosity(0);
  if (freopen("/dev/null", "w", stdout) == nullptr) return 0;
  std::cerr.setstate(std::ios::badbit);
  return 0;
}
