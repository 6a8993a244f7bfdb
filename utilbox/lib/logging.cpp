// Logging library: level names, message filtering and assembly, hex dump
// messages and the console.
#include "logging.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "logging-internal.h"

namespace {

struct level_info {
  const char *name;
  const char *colour;
};

// Indexed by level value.
constexpr level_info LEVELS[] = {
    {"invalid", "\x1b[0m"}, {"dump", "\x1b[0m"},    {"trace", "\x1b[0;36m"},
    {"debug", "\x1b[1;36m"}, {"info", "\x1b[0;32m"}, {"warn", "\x1b[1;32m"},
    {"error", "\x1b[0;31m"}, {"fatal", "\x1b[1;31m"}, {"off", "\x1b[0m"},
};
constexpr int LEVEL_COUNT = sizeof(LEVELS) / sizeof(LEVELS[0]);
constexpr const char *COLOUR_RESET = "\x1b[0m";

// Message and hex dump texts.
constexpr size_t MESSAGE_BYTES = 1024;
constexpr size_t HEXDUMP_BYTES = 4096;
constexpr int HEXDUMP_ROW = 16;

// A level outside the table is shown as "invalid" instead of indexing past LEVELS.
const level_info &level_of(int level) {
  return LEVELS[(level >= 0 && level < LEVEL_COUNT) ? level : LOG_LEVEL_INVALID];
}

// A context above "off" passes nothing; otherwise a message passes at or
// above the context's level.
bool level_passes(const log_context *ctx, int level) {
  // Levels are ordered from dump (1) to fatal (7). A context at debug (3) passes debug, info,
  // warn, error and fatal, and drops trace and dump.
  return ctx->level <= LOG_LEVEL_OFF && level >= ctx->level;
}

void text_prefix(log_text *text, int level, bool colour) {
  log_text_program_prefix(text);
  if (colour) log_text_append(text, "%s", level_of(level).colour);
  // Names are right-aligned to five columns, so "info" is printed as " info".
  log_text_append(text, "%5s", level_of(level).name);
  if (colour) log_text_append(text, "%s", COLOUR_RESET);
}

void hexdump_rows(log_text *text, const unsigned char *bytes, int length) {
  // Each row holds up to 16 bytes: the offset, the hex values, then the printable characters, with
  // '.' for the others. Twenty bytes give two rows. The second row pads 12 empty hex slots with
  // spaces to keep the character column aligned. Output beyond the 4096-byte buffer is cut.
  for (int offset = 0; offset < length; offset += HEXDUMP_ROW) {
    int count = length - offset < HEXDUMP_ROW ? length - offset : HEXDUMP_ROW;
    log_text_append(text, "  %04x ", offset);
    for (int i = 0; i < HEXDUMP_ROW; i++) {
      if (i < count)
        log_text_append(text, " %02x", bytes[offset + i]);
      else
        log_text_append(text, "   ");
    }
    log_text_append(text, "  ");
    for (int i = 0; i < count; i++) {
      unsigned char c = bytes[offset + i];
      log_text_append(text, "%c", (c >= 32 && c <= 126) ? c : '.');
    }
    log_text_append(text, "\n");
  }
}

}  // namespace

const char *logging_level_name(int level) { return level_of(level).name; }

// Names match exactly and case-sensitively. An unknown name or nullptr gives -1.
int logging_level_from_name(const char *name) {
  if (name == nullptr) return -1;
  for (int level = 0; level < LEVEL_COUNT; level++)
    if (std::strcmp(LEVELS[level].name, name) == 0) return level;
  return -1;
}

void log_text_vappend(log_text *text, const char *format, va_list args) {
  // Once only the terminating NUL fits, further appends are skipped.
  if (text->len + 1 >= text->size) return;
  size_t room = text->size - text->len;
  int written = std::vsnprintf(text->buf + text->len, room, format, args);
  if (written < 0) {
    text->buf[text->len] = '\0';
    return;
  }
  // vsnprintf() returns the uncut length, so len is clamped to what was actually stored. With size
  // 10, len 5 and 8 characters written, room is 5, 4 are stored and len becomes 9.
  text->len += (size_t)written < room ? (size_t)written : room - 1;
}

void log_text_append(log_text *text, const char *format, ...) {
  va_list args;
  va_start(args, format);
  log_text_vappend(text, format, args);
  va_end(args);
}

void log_text_end_line(log_text *text) {
  if (text->len > 0 && text->buf[text->len - 1] == '\n') return;
  // In a full buffer the last character gives way to the newline: with size 10 and len 9, the
  // newline goes at 8 and the NUL at 9.
  if (text->len + 1 >= text->size) text->len = text->size - 2;
  text->buf[text->len++] = '\n';
  text->buf[text->len] = '\0';
}

void log_text_program_prefix(log_text *text) {
  const char *name = logging_program_name();
  if (name != nullptr) log_text_append(text, "%s[%d]: ", name, (int)getpid());
}

size_t logging_format(char *buf, size_t size, int level, bool colour, const char *format,
                      va_list args) {
  log_text text = {buf, size, 0};
  buf[0] = '\0';
  // The finished line reads "name[pid]: level: message" and ends in one newline.
  text_prefix(&text, level, colour);
  log_text_append(&text, ": ");
  log_text_vappend(&text, format, args);
  log_text_end_line(&text);
  return text.len;
}

namespace {
// Whether DEBUG is in the environment: -1 until first asked. Looked up once,
// not for every message: most messages are dropped, and a scan of the
// environment for each of them was a good part of the service manager's
// work per event.
int debug_set = -1;
}  // namespace

void logging_environment_changed(void) { debug_set = getenv("DEBUG") != nullptr; }

void logging_log(log_context *ctx, int level, const char *format, ...) {
  // DEBUG is read on the first message only. After setenv() or unsetenv() of DEBUG,
  // logging_environment_changed() must be called for the change to count.
  if (debug_set < 0) logging_environment_changed();
  // With DEBUG set, every message passes whatever its context's level. Fatal messages always pass.
  if (!debug_set && level != LOG_LEVEL_FATAL && !level_passes(ctx, level)) return;
  char buf[MESSAGE_BYTES];
  va_list args;
  va_start(args, format);
  size_t length = logging_format(buf, sizeof(buf), level, logging_facility_colour(), format, args);
  va_end(args);
  // A fatal message from process 1 is also copied to the kernel log, ahead of the normal output.
  if (level == LOG_LEVEL_FATAL && getpid() == 1) logging_write_kmsg(buf, length);
  logging_facility_write(level, buf);
}

void logging_hexdump(log_context *ctx, int level, const char *title, const void *data,
                     int length) {
  // Hex dumps are filtered by the context's level alone. DEBUG and the fatal level get no special
  // treatment here.
  if (!level_passes(ctx, level)) return;
  char buf[HEXDUMP_BYTES];
  log_text text = {buf, sizeof(buf), 0};
  buf[0] = '\0';
  text_prefix(&text, level, logging_facility_colour());
  log_text_append(&text, ": %s\n", title ? title : "");
  // A missing buffer or a non-positive length is reported in the text instead of being dumped.
  if (length <= 0 || data == nullptr)
    log_text_append(&text, "  INVALID LENGTH %i\n", length);
  else
    hexdump_rows(&text, static_cast<const unsigned char *>(data), length);
  log_text_end_line(&text);
  logging_facility_write(level, buf);
}

void logging_write_kmsg(const char *text, size_t length) {
  int fd = open("/dev/kmsg", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  ssize_t written = write(fd, text, length);
  (void)written;  // nowhere left to report a failing kernel log
  close(fd);
}

int logging_console_print(const char *format, ...) {
  // The console is opened for each call. A return of 0 only means it could be opened, since the
  // result of vdprintf() is not checked.
  int fd = open("/dev/console", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  va_list args;
  va_start(args, format);
  vdprintf(fd, format, args);
  va_end(args);
  close(fd);
  return 0;
}
