// Logging library of utilbox.
//
// Every source file logs through a logging context: a static record with a
// dotted name, the source file and a threshold level. All records of the
// program lie in one contiguous table (log-contexts.cpp) whose layout is fixed,
// because `logctl` writes levels into the table of another running process:
//
//   offset 0   8 bytes  address of the name (NUL-terminated)
//   offset 8   8 bytes  address of the source file name
//   offset 16  4 bytes  level, signed 32-bit
//   offset 20  4 bytes  zero
//
// Levels: 0 invalid, 1 dump, 2 trace, 3 debug, 4 info, 5 warn, 6 error,
// 7 fatal, 8 off. A message passes when its level is at or above the level of
// its context (and the context is not above "off"); "fatal" messages and the
// environment variable DEBUG let every message pass.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

enum log_level : int32_t {
  LOG_LEVEL_INVALID = 0,
  LOG_LEVEL_DUMP = 1,
  LOG_LEVEL_TRACE = 2,
  LOG_LEVEL_DEBUG = 3,
  LOG_LEVEL_INFO = 4,
  LOG_LEVEL_WARN = 5,
  LOG_LEVEL_ERROR = 6,
  LOG_LEVEL_FATAL = 7,
  LOG_LEVEL_OFF = 8,
};

struct log_context {
  const char *name;
  const char *file;
  int32_t level;
  uint32_t reserved;  // always zero
};
static_assert(sizeof(log_context) == 24, "the context record layout is fixed");

// Indices of the context records in the table, in table order. A facility's
// head context is declared in the header that all sources of the facility
// include, so each of those sources owns one record of that name.
enum log_context_id : int {
#define LOG_CONTEXT_ROW(id, name, file) id,
#include "log-contexts.def"
#undef LOG_CONTEXT_ROW
  LOG_CONTEXT_COUNT
};

// The table and its bounds.
extern log_context log_contexts[LOG_CONTEXT_COUNT];

// Output facilities.
enum log_facility_kind : int {
  LOG_FACILITY_AUTO = 0,    // standard error on a terminal, else syslog
  LOG_FACILITY_STDERR = 1,
  LOG_FACILITY_SYSLOG = 2,
};

// Name of a level; values outside 0..8 read as "invalid".
const char *logging_level_name(int level);
// Level value of an exact lower-case name, or -1.
int logging_level_from_name(const char *name);

void logging_log(log_context *ctx, int level, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
void logging_hexdump(log_context *ctx, int level, const char *title, const void *data,
                     int length);
void logging_set_facility(int kind);
// The environment variable DEBUG is looked up at the first message; code
// that sets or removes it later calls this so that messages follow it.
void logging_environment_changed(void);
// Prints to "/dev/console"; -1 when it cannot be opened, else 0.
int logging_console_print(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Assembles the text of one message as the facilities receive it, cut to
// `size` bytes (at least 2) and always ending in a newline: "name[pid]: "
// when the program name is known, the level's colour when `colour`, the level
// name in five columns, the colour reset, ": ", the message. Returns the length.
size_t logging_format(char *buf, size_t size, int level, bool colour, const char *format,
                      va_list args);

// Applies one configuration file (pattern = level lines); silently skips an
// unreadable file.
void logging_read_config(const char *path);
// The whole start-up configuration: options, levels off, facility, files.
// Runs as a process constructor before main; exposed for tests.
void logging_configure(void);

// The program name: base name of the first command-line word, or the second
// word when the first is "utilbox". nullptr when the command line is unknown.
const char *logging_program_name(void);

// Fatal exits: message (with "name[pid]: " prefix) to standard error, and to
// /dev/kmsg when PID 1; exit status 1.
[[noreturn]] void fatal(const char *format, ...) __attribute__((format(printf, 1, 2)));
// As fatal, with ": <strerror> (<errno>)" appended.
[[noreturn]] void fatal_errno(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Each source file names its context once:
//   LOG_CONTEXT(LAUNCHD_SERVICE_PROCESS);
// and then logs with log_info("started '%s'\n", name) and so on.
#define LOG_CONTEXT(id) \
  [[maybe_unused]] static log_context *const log_ctx_this = &log_contexts[LOG_CTX_##id]

#define log_ctx(ctx, level, fmt, ...) \
  logging_log((ctx), (level), "%s():%i: " fmt, __func__, __LINE__, ##__VA_ARGS__)
#define log_msg(level, fmt, ...) log_ctx(log_ctx_this, level, fmt, ##__VA_ARGS__)
#define log_dump(fmt, ...) log_msg(LOG_LEVEL_DUMP, fmt, ##__VA_ARGS__)
#define log_trace(fmt, ...) log_msg(LOG_LEVEL_TRACE, fmt, ##__VA_ARGS__)
#define log_debug(fmt, ...) log_msg(LOG_LEVEL_DEBUG, fmt, ##__VA_ARGS__)
#define log_info(fmt, ...) log_msg(LOG_LEVEL_INFO, fmt, ##__VA_ARGS__)
#define log_warn(fmt, ...) log_msg(LOG_LEVEL_WARN, fmt, ##__VA_ARGS__)
#define log_error(fmt, ...) log_msg(LOG_LEVEL_ERROR, fmt, ##__VA_ARGS__)
#define log_fatal(fmt, ...) log_msg(LOG_LEVEL_FATAL, fmt, ##__VA_ARGS__)
#define log_hex(level, title, data, len) logging_hexdump(log_ctx_this, (level), (title), (data), (len))
