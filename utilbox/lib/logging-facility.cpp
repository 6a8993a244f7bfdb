// Output facilities of the logging library: standard error and syslog. Exactly
// one is current per process.
#include <syslog.h>
#include <unistd.h>

#include <cstdio>

#include "logging-internal.h"
#include "logging.h"

namespace {

// One table of operations per output. current points at one of the two constant tables below.
struct log_facility {
  void (*open)(void);
  void (*close)(void);
  void (*write)(int level, const char *text);
  bool (*colour)(void);
};

bool stderr_colour_flag;

// Colour is decided once, when the facility is opened. A later redirection of stderr is not
// noticed until it is opened again.
void stderr_open(void) { stderr_colour_flag = isatty(STDERR_FILENO) == 1; }
void stderr_close(void) {}
void stderr_write(int, const char *text) {
  std::fputs(text, stderr);
  std::fflush(stderr);
}
bool stderr_colour(void) { return stderr_colour_flag; }

void syslog_open(void) { openlog(logging_program_name(), LOG_PID, LOG_DAEMON); }
void syslog_close(void) { closelog(); }
void syslog_write(int level, const char *text) {
  // Indexed by level; -1: not logged.
  static constexpr int PRIORITY[] = {-1, -1, LOG_DEBUG, LOG_DEBUG, LOG_INFO,
                                     LOG_WARNING, LOG_ERR, LOG_CRIT, -1};
  // PRIORITY covers levels 0 to 8. Out-of-range levels and those mapped to -1 (invalid, dump and
  // off) are not sent to syslog.
  if (level < 0 || level > LOG_LEVEL_OFF || PRIORITY[level] < 0) return;
  syslog(PRIORITY[level], "%s", text);
}
bool syslog_colour(void) { return false; }

constexpr log_facility STDERR_FACILITY = {stderr_open, stderr_close, stderr_write, stderr_colour};
constexpr log_facility SYSLOG_FACILITY = {syslog_open, syslog_close, syslog_write, syslog_colour};

const log_facility *current;

// The old facility is closed before the new one opens, so switching from syslog to stderr calls
// closelog().
void select_facility(const log_facility *facility) {
  if (current != nullptr) current->close();
  current = facility;
  current->open();
}

const log_facility *current_facility(void) {
  // A process that logs before any selection gets standard error, opened here on first use.
  if (current == nullptr) select_facility(&STDERR_FACILITY);
  return current;
}

}  // namespace

void logging_set_facility(int kind) {
  switch (kind) {
    case LOG_FACILITY_AUTO:
      // Standard error is used only when it is a terminal. A daemon whose stderr is redirected
      // logs to syslog instead.
      select_facility(isatty(STDERR_FILENO) == 1 ? &STDERR_FACILITY : &SYSLOG_FACILITY);
      break;
    case LOG_FACILITY_STDERR:
      select_facility(&STDERR_FACILITY);
      break;
    case LOG_FACILITY_SYSLOG:
      select_facility(&SYSLOG_FACILITY);
      break;
    default:
      // An unknown kind is reported on stderr and falls back to the stderr facility.
      std::fprintf(stderr, "Unknown logging facility type: %i\n", kind);
      select_facility(&STDERR_FACILITY);
      break;
  }
}

void logging_facility_write(int level, const char *text) { current_facility()->write(level, text); }

bool logging_facility_colour(void) { return current_facility()->colour(); }
