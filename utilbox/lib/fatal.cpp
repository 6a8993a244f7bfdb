// Fatal exits of utilbox: the message goes to standard error (and to the
// kernel log when the process is init), then the process exits with status 1.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "logging-internal.h"
#include "logging.h"

namespace {

constexpr size_t FATAL_BYTES = 1024;

[[noreturn]] void fatal_exit(int error, bool with_errno, const char *format, va_list args) {
  char buf[FATAL_BYTES];
  log_text text = {buf, sizeof(buf), 0};
  buf[0] = '\0';
  log_text_program_prefix(&text);
  size_t message_start = text.len;
  log_text_vappend(&text, format, args);
  if (with_errno) {
    if (text.len > message_start && buf[text.len - 1] == '\n') buf[--text.len] = '\0';
    if (error != 0)
      log_text_append(&text, ": %s (%d)\n", std::strerror(error), error);
    else
      log_text_append(&text, "\n");
  }
  log_text_end_line(&text);
  if (getpid() == 1) logging_write_kmsg(buf, text.len);
  std::fputs(buf, stderr);
  std::fflush(stderr);
  std::exit(1);
}

}  // namespace

void fatal(const char *format, ...) {
  int error = errno;
  va_list args;
  va_start(args, format);
  fatal_exit(error, false, format, args);
}

void fatal_errno(const char *format, ...) {
  int error = errno;
  va_list args;
  va_start(args, format);
  fatal_exit(error, true, format, args);
}
