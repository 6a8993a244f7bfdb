// The process that `logctl` works on, held from the first check to the last
// write. Between the check of its executable and the stop by ptrace, the
// process may run another program or end and leave its pid to another one;
// `logctl` therefore checks it again once it is stopped, through what it
// opened at the first check:
//
//   "/proc/<pid>" as a directory descriptor, which stays bound to that very
//       process (a new process with the same pid is not reached through it:
//       the entries of an ended process are gone);
//   its executable, which must be the program `logctl` runs from (the same
//       file, or a file with the same bytes: the same program seen through
//       the root overlay or before the overlay moved to the flash), and
//       which must still be the same file (device and inode) at the stop.
#pragma once

#include <sys/types.h>

struct logctl_target {
  pid_t pid;
  int proc_dir;  // "/proc/<pid>"
  int exe_fd;    // the executable, opened at the check
  dev_t exe_dev;
  ino_t exe_ino;
};

// Opens and checks the target; a process that does not exist, that we may
// not reach or whose program is not our own ends the run with its message.
logctl_target logctl_target_open(pid_t pid);

// Why the target is no longer the process that was checked ("it has ended",
// "it runs another program"), or nullptr when it still is.
const char *logctl_target_changed(const logctl_target *target);

// Opens "mem" of the checked process, read-write; -1 with errno on failure.
int logctl_target_open_mem(const logctl_target *target);

void logctl_target_close(logctl_target *target);
