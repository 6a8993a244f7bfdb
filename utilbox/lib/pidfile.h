// Pid lock files.
// Defined in utils.cpp with the other small common utilities (context `lib.utils`).
#pragma once

// Creates the lock file `path` holding our pid, or exits fatally when a live
// process holds it. `exit_handler` runs at process exit (it removes the lock).
void utils_pidfile_lock(const char *path, void (*exit_handler)(void));
