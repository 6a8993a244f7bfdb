/*
 * Resets the configuration store by running the sysconf tool in child processes.
 * config_reset_possible lists both clusters before anything is written. config_reset then handles
 * the active cluster and then the backup: it lists each one again and erases "config" only where
 * the listing shows it. Listings run through command_output with standard error discarded, while
 * erases use fork and execl so the child can print its own notice first. A listing or erase that
 * does not exit with status 0 counts as a failure.
 */
#include "config-reset.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "command.h"
#include "update-log.h"

namespace {

// "<sysconf> -e config -a" (or -b) in a child that first says what it does.
bool erase_config(const char *sysconf, const char *cluster) {
  // Flushes every stdio stream before forking so that buffered output is not written twice, once
  // by the child and once by the parent.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    std::printf("Deleting system configuration file (%s)\n", cluster);
    std::fflush(stdout);
    execl(sysconf, sysconf, "-e", "config", cluster, static_cast<char *>(nullptr));
    // _exit skips the child's copies of the parent's stdio buffers and exit handlers; status 127
    // from a failed exec reads as failure in the parent.
    _exit(127);
  }
  int status = 0;
  // Retries only when a signal interrupted the wait.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Whether `cluster` ("-a" or "-b") holds "config"; false when it cannot be
// listed.
bool config_listed(const char *sysconf, const char *cluster, bool *present) {
  std::string command = std::string(sysconf) + " -l " + cluster + " 2>/dev/null";
  std::string listing;
  int status = 0;
  update_debug("cmd: '%s'\n", command.c_str());
  // An unreadable listing or a nonzero exit gives false. Otherwise "config " must start the
  // listing or a later line, so "xconfig 12" or "configs 3" does not count.
  if (!command_output(command.c_str(), 4096, &listing, &status) || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    return false;
  *present = listing.compare(0, 7, "config ") == 0 || listing.find("\nconfig ") != std::string::npos;
  return true;
}

}  // namespace

bool config_reset_possible(const char *sysconf) {
  bool present = false;
  // Both clusters must be listable; the presence answer is not used here.
  if (config_listed(sysconf, "-a", &present) && config_listed(sysconf, "-b", &present)) return true;
  std::fprintf(stderr, "cannot read the system configuration store (%s -l), nothing written\n", sysconf);
  return false;
}

bool config_reset(const char *sysconf) {
  struct {
    const char *cluster, *error;
  } const steps[] = {{"-a", "Error removing active system configuration\n"},
                     {"-b", "Error removing backup system configuration\n"}};
  for (const auto &step : steps) {
    bool present = false;
    if (!config_listed(sysconf, step.cluster, &present) || (present && !erase_config(sysconf, step.cluster))) {
      std::fprintf(stderr, "%s", step.error);
      return false;
    }
  }
  return true;
}
