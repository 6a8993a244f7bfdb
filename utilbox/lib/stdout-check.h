// Standard output carries the result of most applets. When it cannot be
// written (a full file system, /dev/full, a reader that went away while
// SIGPIPE is ignored) the applet has failed: it says so, naming standard
// output, and ends with a status other than 0, as the core utilities do.
#pragma once

// Flushes standard output. On a failed write, now or earlier, prints
// "<applet>: cannot write standard output: <reason>" on standard error
// (once per run) and returns false. Loops that print until interrupted stop
// on false.
bool stdout_flush_checked(void);

// Called once by main with the applet's name before the applet runs: at
// exit, standard output is flushed and closed, and a failed write turns the
// exit status into 1.
void stdout_check_at_exit(const char *applet);
