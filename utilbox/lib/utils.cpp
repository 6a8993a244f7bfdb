// Common utilities of utilbox applets: pid lock files, uptime, command status
// reports, number parsing, directories and descriptor flags.
#include "command-status.h"
#include "fd-flags.h"
#include "mkdir-parent.h"
#include "parse-number.h"
#include "pidfile.h"
#include "uptime.h"

#include <fcntl.h>
#include <libgen.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "logging.h"

LOG_CONTEXT(LIB_UTILS);

namespace {

// Reads the pid held by an existing lock file; false when it holds no
// positive decimal number.
bool read_lock_pid(int fd, pid_t *pid) {
  char buf[32];
  ssize_t length = pread(fd, buf, sizeof(buf) - 1, 0);
  if (length <= 0) return false;
  buf[length] = '\0';
  char *end;
  errno = 0;
  long value = std::strtol(buf, &end, 10);
  if (end == buf || errno != 0 || value <= 0 || value > INT_MAX) return false;
  while (*end == '\n' || *end == ' ') end++;
  if (*end != '\0') return false;
  *pid = (pid_t)value;
  return true;
}

// The lock is the file's flock, held as long as the process lives; the pid
// in it names the holder. A file without a flock is stale unless its pid is
// alive (a holder that took it before it had its flock).
int open_lock(const char *path) {
  // A holder that leaves removes the file: a taker that locked the removed
  // file tries again on the new one.
  for (int attempt = 0; attempt < 100; attempt++) {
    int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    bool created = fd >= 0;
    if (fd < 0 && errno != EEXIST) fatal_errno("utils: couldn't create file %s", path);
    if (fd < 0) fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) continue;
    if (fd < 0) fatal_errno("utils: couldn't open file %s", path);
    pid_t holder;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      bool known = read_lock_pid(fd, &holder);
      close(fd);
      if (known) fatal("utils: File '%s' is locked by pid=%d", path, (int)holder);
      fatal("utils: File '%s' is locked", path);
    }
    struct stat held, named;
    if (fstat(fd, &held) != 0 || stat(path, &named) != 0 || held.st_ino != named.st_ino ||
        held.st_dev != named.st_dev) {
      close(fd);
      continue;
    }
    if (created) return fd;
    if (!read_lock_pid(fd, &holder)) {
      close(fd);
      unlink(path);
      fatal("utils: File '%s' content is invalid", path);
    }
    // A process that we may not signal is alive as well.
    if (kill(holder, 0) == 0 || errno == EPERM) {
      close(fd);
      fatal("utils: File '%s' is locked by pid=%d", path, (int)holder);
    }
    if (ftruncate(fd, 0) != 0) {
      close(fd);
      fatal("utils: couldn't truncate file %s\n", path);
    }
    return fd;
  }
  fatal("utils: File '%s' keeps changing", path);
}

template <typename T>
bool parse_unsigned(const char *text, T *out, unsigned long long max) {
  if (text == nullptr) return false;
  const char *p = text;
  while (*p == ' ' || (*p >= 9 && *p <= 13)) p++;
  if (*p == '\0' || *p == '-') return false;  // strtoul would wrap a negative number
  char *end;
  errno = 0;
  unsigned long long value = std::strtoull(text, &end, 0);
  if (end == text || *end != '\0' || errno == ERANGE || value > max) return false;
  *out = (T)value;
  return true;
}

}  // namespace

void utils_pidfile_lock(const char *path, void (*exit_handler)(void)) {
  sigset_t all, saved;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &saved);
  int fd = open_lock(path);
  char text[16];
  int length = std::snprintf(text, sizeof(text), "%d\n", (int)getpid());
  if (pwrite(fd, text, (size_t)length, 0) != length) {
    close(fd);
    unlink(path);
    fatal_errno("utils: couldn't write file %s", path);
  }
  // Left open: the flock is the lock, until the process ends.
  if (exit_handler != nullptr) atexit(exit_handler);
  sigprocmask(SIG_SETMASK, &saved, nullptr);
}

long get_uptime(void) {
  struct sysinfo info;
  if (sysinfo(&info) != 0) {
    int error = errno;
    log_warn("sysinfo() failed: %s (%d)\n", std::strerror(error), error);
    return -1;
  }
  return info.uptime;
}

void utils_report_status(const char *command, int wait_status) {
  int low = wait_status & 0xffff;
  if (low >= 1 && low <= 255)
    std::fprintf(stderr, "'%s' failed, terminated by '%s'\n", command, strsignal(low & 0x7f));
  else if (wait_status > 255 && (wait_status & 0x7f) == 0)
    std::fprintf(stderr, "'%s' failed,  exit status: '%d'\n", command, (wait_status >> 8) & 0xff);
}

bool utils_parse_u32(const char *text, uint32_t *out) {
  return parse_unsigned(text, out, UINT32_MAX);
}

bool utils_parse_u64(const char *text, uint64_t *out) {
  return parse_unsigned(text, out, UINT64_MAX);
}

int utils_mkdir_parent(const char *path) {
  std::string copy(path);
  return mkdir(dirname(copy.data()), 0755);
}

void utils_set_cloexec(int fd) {
  int flags = fcntl(fd, F_GETFD);
  if (flags < 0 || fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0) fatal("cannot set FD_CLOEXEC flag.\n");
}

void utils_set_nonblock(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) fatal("cannot set O_NONBLOCK flags.\n");
}

void utils_clear_nonblock(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0)
    fatal("cannot set !O_NONBLOCK flags.\n");
}

void utils_set_reuseaddr(int fd) {
  int on = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) < 0)
    fatal_errno("setsockopt(SO_REUSEADDR) failed");
}

void utils_set_v6only(int fd) {
  int on = 1;
  if (setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on)) < 0)
    fatal_errno("setsockopt(IPV6_V6ONLY) failed");
}
