#include "logctl-target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "logging.h"

LOG_CONTEXT(LOGCTL);

namespace {

// Reads `length` bytes at `offset`, short only at the end of the file.
bool read_at(int fd, char *buf, size_t length, off_t offset, size_t *got) {
  *got = 0;
  while (*got < length) {
    ssize_t n = pread(fd, buf + *got, length - *got, offset + off_t(*got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    *got += size_t(n);
  }
  return true;
}

// Whether the two files hold the same bytes. The same program reached through
// another mount (the root overlay over the firmware's squashfs, the RAM
// overlay that the flash overlay later replaces) is another device and
// inode, but the same content.
bool same_content(int a, int b, off_t size) {
  static char left[65536], right[65536];
  for (off_t at = 0; at < size;) {
    size_t got_a = 0, got_b = 0;
    if (!read_at(a, left, sizeof left, at, &got_a) || !read_at(b, right, sizeof right, at, &got_b)) return false;
    if (got_a != got_b || got_a == 0 || std::memcmp(left, right, got_a) != 0) return false;
    at += off_t(got_a);
  }
  return true;
}

// Our own program: the very file, or one with the same bytes.
bool is_own_program(int exe_fd, const struct stat &exe) {
  struct stat self;
  int self_fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (self_fd < 0 || fstat(self_fd, &self) != 0) fatal_errno("cannot compare an executable with our own");
  bool same = (exe.st_dev == self.st_dev && exe.st_ino == self.st_ino) ||
              (S_ISREG(exe.st_mode) && exe.st_size == self.st_size && same_content(exe_fd, self_fd, exe.st_size));
  close(self_fd);
  return same;
}

}  // namespace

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
  struct stat exe;
  if (fstat(target.exe_fd, &exe) != 0) fatal_errno("cannot compare %s/exe with our own executable", path);
  if (!is_own_program(target.exe_fd, exe))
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
