// Pid lock files.
// Defined in utils.cpp with the other small common utilities (context `lib.utils`).
#pragma once

// Creates the lock file `path` holding our pid and takes its flock for the
// rest of the process's life, or exits fatally when another process holds
// it (its flock, or a live pid in the file). `exit_handler` runs at process
// exit (it removes the lock).
void utils_pidfile_lock(const char *path, void (*exit_handler)(void));
