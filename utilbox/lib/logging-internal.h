// Pieces of the logging library shared by its source files.
#pragma once

#include <cstdarg>
#include <cstddef>

// A bounded text buffer: appends are cut at the buffer's end, the text stays
// NUL-terminated.
struct log_text {
  char *buf;
  size_t size;  // at least 2
  size_t len;
};
void log_text_append(log_text *text, const char *format, ...) __attribute__((format(printf, 2, 3)));
void log_text_vappend(log_text *text, const char *format, va_list args);
// Makes the text end in a newline, replacing the last character when full.
void log_text_end_line(log_text *text);
// "name[pid]: " when the program name is known.
void log_text_program_prefix(log_text *text);

// The command line of the process, read once from "/proc/self/cmdline":
// at most 1024 bytes, at most LOG_CMDLINE_WORDS words, a last word without
// its terminating NUL dropped. Returns the number of words, -1 when the file
// cannot be read.
inline constexpr int LOG_CMDLINE_WORDS = 16;
inline constexpr size_t LOG_CMDLINE_BYTES = 1024;
int logging_cmdline(const char *const **words);
// Splits `length` bytes of `buf` at NUL bytes into at most `max` words.
int logging_split_words(const char *buf, size_t length, const char *words[], int max);

// Writes a finished text to "/dev/kmsg" (the caller checks for PID 1).
void logging_write_kmsg(const char *text, size_t length);

// The current facility's write and colour operations; a process that never
// selected a facility gets standard error.
void logging_facility_write(int level, const char *text);
bool logging_facility_colour(void);
