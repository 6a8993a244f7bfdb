// The boot side of `init`: the fixed task table ("sysstart", "askconsole",
// "shutdown"), the console and standard streams, the debug mode and the
// signals that turn into shutdown, crash reboot and the debug toggle.
//
// Signals: the shutdown signals and SIGHUP only set flags, and init lets them
// through only while it waits for children (sysinit_wait_signals); the loop
// then runs the work. A crash signal reboots at once from its handler.
#pragma once

#include <sys/types.h>

// The boot sequence up to the start of "/etc/rc.sysinit" and
// "/etc/rc.console"; the caller is PID 1.
void sysinit_boot(void);

// A child process has ended: runs the finish operation of its task, if any.
void sysinit_cleanup(pid_t pid);

// Blocks until a signal arrives (SIGCHLD included) and then runs the work of
// the shutdown and debug signals received meanwhile.
void sysinit_wait_signals(void);

// A program restarted when it ends (launchd, "/etc/rc.console") that ran
// less than a second is started again a second after its last start, not at
// once: the time (monotonic milliseconds) for a program started at `started`.
long long sysinit_restart_time(long long started);
// Starts the tasks whose throttled restart is due.
void sysinit_restart_due(void);
// Arms the wake-up for the earliest throttled restart: of the tasks, or at
// `other` (0: none), so that sysinit_wait_signals() returns in time.
void sysinit_wake_at(long long other);

bool sysinit_debug(void);
// Turns debug mode on or off: the level of "launchd.sysinit", DEBUG in the
// environment and the standard streams follow it.
void sysinit_set_debug(bool on);
// Turns debug mode on when "/init-debug" exists.
void sysinit_debug_file(void);

// Points descriptors 0, 1 and 2 at `path` and selects the logging facility again.
void patch_stdio(const char *path);
// "/dev/console" in debug mode (or with DEBUG set), else "/dev/null".
const char *sysinit_stdio_path(void);
