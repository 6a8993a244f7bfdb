// What the launchd benchmarks share: the private mount, network and PID
// namespaces they re-execute themselves in (as root), and a `launchd` started
// and stopped there.
#pragma once

#include <sys/types.h>
#include <sys/un.h>

#include <string>

extern const char EVTRIG[];
extern const char EVFEED[];
// This program (as reachable inside the namespaces) and the utilbox to run:
// the build tree's, or LAUNCHD_BENCH_UTILBOX.
extern std::string self_path;
extern std::string utilbox_path;

void write_file(const std::string &path, const std::string &text);
// Prints why the benchmark cannot run and exits with status 2.
[[noreturn]] void cannot_run(const std::string &why);
sockaddr_un unix_address(const char *path);
// Re-executes the program, with its arguments, under unshare; inside, lays
// tmpfs over "/run", "/tmp" and "/etc/evdefs" and an overlay over "/etc".
// `name` prefixes messages.
void enter_namespaces(const char *name);
// Starts utilbox as `launchd` and waits for its feed socket.
pid_t start_launchd(void);
// SIGINT, then its wait status.
int stop_launchd(pid_t pid);
// The sum of one field of /proc/<pid>/smaps_rollup, in KiB.
long smaps_kb(pid_t pid, const char *key);
