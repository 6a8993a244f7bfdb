#include "logctl-target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "logging.h"

LOG_CONTEXT(LOGCTL);

logctl_target logctl_target_open(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof(path), "/proc/%d", (int)pid);
  logctl_target target = {pid, -1, -1, 0, 0};
  target.proc_dir = open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (target.proc_dir < 0) {
    if (errno == ENOENT || errno == ESRCH) fatal("pid = %d is not running.", (int)pid);
    fatal_errno("cannot open %s", path);
  }
  target.exe_fd = openat(target.proc_dir, "exe", O_RDONLY | O_CLOEXEC);
  if (target.exe_fd < 0) {
    if (errno == EACCES || errno == EPERM) fatal("pid = %d, permission denied.", (int)pid);
    if (errno == ESRCH || errno == ENOENT) fatal("pid = %d is not running.", (int)pid);
    // Kernel threads and zombies have no executable.
    fatal_errno("pid = %d is not a utilbox process, cannot open %s/exe", (int)pid, path);
  }
  struct stat exe, self;
  if (fstat(target.exe_fd, &exe) != 0 || stat("/proc/self/exe", &self) != 0)
    fatal_errno("cannot compare %s/exe with our own executable", path);
  if (exe.st_dev != self.st_dev || exe.st_ino != self.st_ino)
    fatal("pid = %d is not a utilbox process: its executable is not the one of %s.", (int)pid,
          logging_program_name() ? logging_program_name() : "logctl");
  target.exe_dev = exe.st_dev;
  target.exe_ino = exe.st_ino;
  return target;
}

const char *logctl_target_changed(const logctl_target *target) {
  struct stat exe;
  if (fstatat(target->proc_dir, "exe", &exe, 0) != 0)
    return errno == ENOENT || errno == ESRCH ? "it has ended" : "its executable cannot be read";
  if (exe.st_dev != target->exe_dev || exe.st_ino != target->exe_ino) return "it runs another program";
  return nullptr;
}

int logctl_target_open_mem(const logctl_target *target) {
  return openat(target->proc_dir, "mem", O_RDWR | O_CLOEXEC);
}

void logctl_target_close(logctl_target *target) {
  if (target->exe_fd >= 0) close(target->exe_fd);
  if (target->proc_dir >= 0) close(target->proc_dir);
  target->exe_fd = target->proc_dir = -1;
}
