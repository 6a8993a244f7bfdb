// Reports of commands that failed.
// Defined in utils.cpp with the other small common utilities (context `lib.utils`).
#pragma once

// Reports a failed command's wait status on standard error; status 0 prints
// nothing.
void utils_report_status(const char *command, int wait_status);
