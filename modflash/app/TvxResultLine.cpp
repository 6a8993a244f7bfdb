/*
 * Builds the closing line with an ostringstream, so the seconds get the stream's default six
 * significant digits; 1.234567 prints as 1.23457s.
 */
#include "TvxResultLine.h"

#include <sstream>

namespace {
constexpr double TVX_SHORTEST_SHOWN_SECONDS = 0.0001;
}

std::string tvxResultLine(int a_exitStatus, float a_elapsedSeconds) {
  std::ostringstream line;
  line << "[" << a_exitStatus << "] ";
  if (a_exitStatus != 0) {
    line << "FAIL";
  } else {
    line << "SUCCESS ";
    if (a_elapsedSeconds > TVX_SHORTEST_SHOWN_SECONDS) line << "(" << a_elapsedSeconds << "s)";
  }
  return line.str();
}
