// The last line of every run that got past the command line:
// "[<exit status>] FAIL" or "[0] SUCCESS " with "(<seconds>s)" added when the
// action took more than 0.0001 s.
#pragma once

#include <string>

std::string tvxResultLine(int a_exitStatus, float a_elapsedSeconds);
