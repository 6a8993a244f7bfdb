/*
 * Formats diagnostic lines, sends each to the logging context, prints them when verbose, and keeps
 * error lines for update_reasons_print. verbose_mode and reasons are process-wide state shared by
 * every function here.
 */
#include "update-log.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "logging.h"

LOG_CONTEXT(UPDATE);

namespace {

constexpr size_t LINE_SIZE = 128;
bool verbose_mode = false;
std::vector<std::string> reasons;

void emit(int level, const char *function, int line, const char *format, va_list args) {
  char text[LINE_SIZE];
  // Text longer than 127 characters is cut, and the kept reason is the cut text.
  std::vsnprintf(text, sizeof text, format, args);
  // The function named in the log is the fixed name each caller below passes, not the caller of
  // update_error.
  logging_log(log_ctx_this, level, "%s():%i: %s", function, line, text);
  // Only the first UPDATE_REASONS_MAX error lines since the last clear are kept; later ones are
  // still logged and printed.
  if (level == LOG_LEVEL_ERROR && reasons.size() < UPDATE_REASONS_MAX) reasons.push_back(text);
  if (!verbose_mode) return;
  if (level == LOG_LEVEL_DEBUG) {
    std::fprintf(stdout, "%sdebug:%s %s", "\x1b[1;36m", "\x1b[0m", text);
    std::fflush(stdout);
  } else {
    std::fprintf(stderr, "%serror:%s %s", "\x1b[0;31m", "\x1b[0m", text);
  }
}

}  // namespace

void update_set_verbose(bool verbose) { verbose_mode = verbose; }
void update_reasons_clear(void) { reasons.clear(); }

void update_reasons_print(void) {
  if (verbose_mode) return;
  for (const std::string &line : reasons) std::fprintf(stderr, "error: %s", line.c_str());
}
bool update_verbose(void) { return verbose_mode; }

void update_debug_line(int line, const char *format, ...) {
  va_list args;
  va_start(args, format);
  emit(LOG_LEVEL_DEBUG, "update_debug", line, format, args);
  va_end(args);
}

void update_error_line(int line, const char *format, ...) {
  va_list args;
  va_start(args, format);
  emit(LOG_LEVEL_ERROR, "update_error", line, format, args);
  va_end(args);
}
