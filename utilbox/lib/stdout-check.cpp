/*
 * Turns failed writes to standard output into a failed run: the flush check looks at the stream's
 * error flag, and the exit handler flushes, closes and exits with 1 on failure. A shared flag
 * prints the message at most once.
 */
#include "stdout-check.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char *applet_name = "utilbox";
bool reported = false;

void stdout_report(int error) {
  if (reported) return;
  reported = true;
  if (error != 0)
    std::fprintf(stderr, "%s: cannot write standard output: %s\n", applet_name, std::strerror(error));
  else
    std::fprintf(stderr, "%s: cannot write standard output\n", applet_name);
}

void stdout_at_exit(void) {
  bool ok = stdout_flush_checked();
  // A descriptor 1 that was never open is no failure when nothing was
  // written to it.
  errno = 0;
  if (std::fclose(stdout) != 0 && errno != EBADF && ok) {
    stdout_report(errno);
    ok = false;
  }
  // _exit replaces whatever status the applet exited with, and skips the remaining exit handlers.
  if (!ok) _exit(1);
}

}  // namespace

bool stdout_flush_checked(void) {
  errno = 0;
  bool flushed = std::fflush(stdout) == 0;
  int error = errno;
  if (flushed && !std::ferror(stdout)) return true;
  // An error left by an earlier write has no errno now, so it is reported without a reason.
  stdout_report(flushed ? 0 : error);
  return false;
}

void stdout_check_at_exit(const char *applet) {
  applet_name = applet;
  std::atexit(stdout_at_exit);
}
