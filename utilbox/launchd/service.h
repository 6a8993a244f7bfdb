// Common start code of the three service kinds: the started program's
// arguments, environment, standard streams and the files around it.
//
// Files written for a started program (pid is the child's pid):
//   "/tmp/<definition base name>.in.<pid>"  event data followed by one NUL, as
//                                           standard input (mode 0644)
//   "<output path>.out.<pid>"               standard output while it runs,
//                                           renamed to the output path after
//   "<error output path>.out.<pid>"         the same for standard error
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "launchd.h"

// Ordered name and value pairs handed to a started program.
struct service_env {
  std::vector<std::pair<std::string, std::string>> pairs;
};
// Adds a copy of the pair; a missing name or value is logged and skipped.
void service_env_add(service_env *env, const char *name, const char *value);

// What a periodic or event service start needs from its record.
struct service_files {
  std::string path;  // definition file
  std::string command;
  bool has_output = false, has_error_output = false, has_input = false;
  std::string output, error_output, input;
};

// Sets up what children share to rate-limit the messages of programs whose
// files cannot be made; done by service_fork, and before any other fork of a
// program.
void service_fork_prepare(void);
// Starts the program of a periodic or event service with optional data and
// environment. Returns the child's pid, or 0 when nothing was started.
pid_t service_fork(const service_files *files, const char *data, const service_env *env);
// Logs "Failed to fork <what> - fork(): ..." for error `err`: the first
// failure at once, then at most one message every START_FAILURE_LOG_MS for
// all services, with the number of failures between.
void service_fork_failed(const char *what, int err);
inline constexpr long long START_FAILURE_LOG_MS = 10000;
// Renames the output files of an ended program and removes its input file.
void service_clean(const service_files *files, pid_t pid);

// A running program whose record goes away: its files are cleaned up when it
// ends (service_left_ended, for every reaped pid) or, once the manager ends,
// by a helper that outlives the manager (service_left_handover).
void service_leave(const service_files *files, pid_t pid);
void service_left_ended(pid_t pid);
void service_left_handover(void);

// Child side helpers, used between fork and exec.
// Default signal actions and an empty signal mask.
void service_signals_reset(void);
// The same, and descriptors from 3 up closed.
void service_child_reset(void);
// Opens `path` with `flags` (mode 0644) as descriptor `target`; fatal on
// failure, with the message rate-limited across children.
void service_child_redirect(int target, const char *path, int flags);
// Splits the command at blanks and executes it; fatal "can't exec %s".
[[noreturn]] void service_exec(const char *command);

// Base name of a definition path ("/tmp/launchd/services/a.json" -> "a.json").
std::string service_base_name(const std::string &path);
