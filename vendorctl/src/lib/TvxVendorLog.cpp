/*
 * Builds each log line in one stack buffer and writes it with a single fwrite and flush, and sends
 * diagnostics to standard error; both first call the flush hook a program may have registered.
 */
#include "TvxVendorLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

std::atomic<void (*)()> g_outputFlush{nullptr};

void flushOutput() {
  void (*flush)() = g_outputFlush.load();
  if (flush != nullptr) flush();
}

}  // namespace

void TvxVendorSetOutputFlush(void (*a_flush)()) { g_outputFlush = a_flush; }

void TvxVendorLog(const char *a_category, const char *a_format, ...) {
  constexpr size_t TVX_LINE_SIZE = 4096;
  char line[TVX_LINE_SIZE + 1];  // the text and the newline
  int used = snprintf(line, TVX_LINE_SIZE, "%s ", a_category);
  if (used < 0) return;
  // snprintf reports the untruncated length, so a category that filled the buffer is clamped to
  // 4095 to keep the append start inside the buffer.
  size_t length = static_cast<size_t>(used) < TVX_LINE_SIZE ? static_cast<size_t>(used) : TVX_LINE_SIZE - 1;
  va_list arguments;
  va_start(arguments, a_format);
  vsnprintf(line + length, TVX_LINE_SIZE - length, a_format, arguments);
  va_end(arguments);
  length = strlen(line);
  // The newline takes the place of the terminating NUL; fwrite is given the length, so no
  // terminator is needed.
  line[length++] = '\n';
  flushOutput();
  fwrite(line, 1, length, stdout);
  fflush(stdout);
}

void TvxVendorDiagnostic(const char *a_format, ...) {
  flushOutput();
  va_list arguments;
  va_start(arguments, a_format);
  vfprintf(stderr, a_format, arguments);
  va_end(arguments);
}
