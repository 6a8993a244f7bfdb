/*
 * Implements the process-wide log: a lazily created singleton with an optional file stream, a
 * verbosity shared by all instances, and one static buffer where each line's prefix and message
 * are formatted. The level functions and logCategory filter first, then call writeLine. writeLine
 * builds the stamp and tag prefix, appends the printf-style message and sends the line to the file
 * while it is open and good, otherwise to standard output. dump writes its hex rows straight to
 * the same destination.
 */
#include "TvxLog.h"

#include <cstdio>
#include <ctime>
#include <iostream>

namespace {

constexpr size_t TVX_LOG_BUFFER_SIZE = 8192;
constexpr size_t TVX_LOG_HEADER_SIZE = 256;
// Indexed by TvxLogLevel, so the order must match the enum values 0 to 4.
constexpr const char *TVX_LOG_TAGS[] = {"ERR", "WRN", "INF", "DBG", "TRC"};
constexpr const char *TVX_LOG_MISSING = " ... missing log";

// One buffer for all log calls: the facility is not reentrant.
char g_buffer[TVX_LOG_BUFFER_SIZE];

TvxLog *g_instance = nullptr;

const char *tagOf(int a_level) {
  // Out-of-range levels are clamped: -1 is shown as ERR and 9 as TRC.
  if (a_level < TVX_LOG_ERR) a_level = TVX_LOG_ERR;
  if (a_level > TVX_LOG_TRC) a_level = TVX_LOG_TRC;
  return TVX_LOG_TAGS[a_level];
}

// Local time of day with milliseconds rounded to nearest, so the last field
// can read 1000.
void formatStamp(char *a_out, size_t a_size) {
  timespec now{};
  tm local{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0 || localtime_r(&now.tv_sec, &local) == nullptr) {
    snprintf(a_out, a_size, "NA");
    return;
  }
  // Rounding example: 999600000 ns gives 999.6 + 0.5 = 1000.1, truncated to 1000, which %03d
  // prints as four digits.
  int millis = static_cast<int>(static_cast<double>(now.tv_nsec) / 1e6 + 0.5);
  if (snprintf(a_out, a_size, "%02d:%02d:%02d:%03d", local.tm_hour, local.tm_min,
               local.tm_sec, millis) <= 0)
    snprintf(a_out, a_size, "NA");
}

}  // namespace

int TvxLog::s_verbosity = 1;

TvxLog::TvxLog() : m_stream(std::make_unique<std::ofstream>()) {}

TvxLog::~TvxLog() {
  if (m_stream && m_stream->is_open()) m_stream->close();
}

TvxLog &TvxLog::getInstance() {
  // Created on first use and kept until releaseInstance deletes it.
  if (g_instance == nullptr) g_instance = new TvxLog();
  return *g_instance;
}

void TvxLog::releaseInstance() {
  delete g_instance;
  g_instance = nullptr;
}

bool TvxLog::open(const std::string &a_fileName, bool a_append) {
  if (m_stream->is_open()) m_stream->close();
  // Clears the fail bits left by an earlier failed open or write, so a new open can succeed and
  // destination() sees a good stream.
  m_stream->clear();
  m_stream->open(a_fileName, a_append ? std::ios::out | std::ios::app
                                      : std::ios::out | std::ios::trunc);
  if (!m_stream->is_open()) return false;

  char header[TVX_LOG_HEADER_SIZE];
  time_t now = time(nullptr);
  tm local{};
  if (localtime_r(&now, &local) == nullptr ||
      strftime(header, sizeof header, "Linux Started %Y/%m/%d %I:%M:%S\n", &local) == 0) {
    // When the time cannot be formatted, a line of 255 dashes replaces the header, filling the
    // buffer exactly with its terminator.
    std::string dashes(TVX_LOG_HEADER_SIZE - 1, '-');
    snprintf(header, sizeof header, "%s", dashes.c_str());
  }
  *m_stream << header << '\n';
  m_stream->flush();
  return m_stream->good();
}

void TvxLog::setVerbosity(int a_level) { s_verbosity = a_level; }
int TvxLog::verbosity() { return s_verbosity; }

bool TvxLog::levelEnabled(int a_level) {
  // Errors pass at any verbosity, even a negative one; other levels need a verbosity of at least
  // their value. For example, verbosity 2 passes WRN (1) and INF (2).
  return a_level == TVX_LOG_ERR || s_verbosity >= a_level;
}

std::ostream &TvxLog::destination() {
  // Once the file fails, lines go to standard output instead.
  if (m_stream->is_open() && m_stream->good()) return *m_stream;
  return std::cout;
}

void TvxLog::writeLine(int a_level, const char *a_module, const char *a_extra,
                       const char *a_format, va_list a_args) {
  char stamp[32];
  formatStamp(stamp, sizeof stamp);

  int prefix;
  if (a_module != nullptr && a_module[0] != '\0')
    prefix = snprintf(g_buffer, sizeof g_buffer, "[%s][%s]-[%15.15s] %s", stamp,
                      tagOf(a_level), a_module, a_extra);
  else
    prefix = snprintf(g_buffer, sizeof g_buffer, "[%s][%s] %s", stamp, tagOf(a_level), a_extra);
  // A negative snprintf result means no prefix. A prefix too long for the buffer is cut at its
  // last byte, which leaves vsnprintf room only for the terminator.
  if (prefix < 0) prefix = 0;
  if (static_cast<size_t>(prefix) >= sizeof g_buffer) prefix = sizeof g_buffer - 1;

  // vsnprintf returns the untruncated length, so a long message is cut to fit the buffer while
  // written stays positive; an empty message gives 0.
  int written = vsnprintf(g_buffer + prefix, sizeof g_buffer - prefix, a_format, a_args);

  std::ostream &out = destination();
  // Only the message length decides: an empty message also drops the prefix, and the missing-log
  // text is printed alone.
  if (written <= 0)
    out << TVX_LOG_MISSING;
  else
    out << g_buffer;
  out << '\n';
  out.flush();
}

#define TVX_LOG_LEVEL_FUNCTION(name, level)                          \
  void TvxLog::name(const char *a_module, const char *a_format, ...) { \
    if (!levelEnabled(level)) return;                                \
    va_list args;                                                    \
    va_start(args, a_format);                                        \
    writeLine(level, a_module, "", a_format, args);                  \
    va_end(args);                                                    \
  }

TVX_LOG_LEVEL_FUNCTION(logError, TVX_LOG_ERR)
TVX_LOG_LEVEL_FUNCTION(logWarning, TVX_LOG_WRN)
TVX_LOG_LEVEL_FUNCTION(logInfo, TVX_LOG_INF)
TVX_LOG_LEVEL_FUNCTION(logDebug, TVX_LOG_DBG)
TVX_LOG_LEVEL_FUNCTION(logTrace, TVX_LOG_TRC)

#undef TVX_LOG_LEVEL_FUNCTION

void TvxLog::logCategory(unsigned a_category, const char *a_module, const char *a_subTag,
                         const char *a_format, ...) {
  // Bits 0 to 2 are masked off, so verbosities 1 to 7 never enable a category. Verbosity 8 enables
  // category 8; verbosity 16 does not. The level filter is not consulted.
  if ((a_category & static_cast<unsigned>(s_verbosity) & 0xFFF8u) == 0) return;
  char extra[16] = "";
  // %6.6s right-aligns short sub-tags and cuts long ones to six characters: "CSUM" becomes "
  // CSUM:".
  if (a_subTag != nullptr) snprintf(extra, sizeof extra, "%6.6s:", a_subTag);
  va_list args;
  va_start(args, a_format);
  writeLine(TVX_LOG_TRC, a_module, extra, a_format, args);
  va_end(args);
}

void TvxLog::dump(int a_level, const char *a_title, const uint8_t *a_bytes, size_t a_count) {
  // Unlike levelEnabled, level 0 gets no special case, so a negative verbosity hides error dumps
  // too.
  if (s_verbosity < a_level) return;
  std::ostream &out = destination();
  out << '[' << tagOf(a_level) << "] " << (a_title ? a_title : "") << '(' << a_count
      << " bytes)\n";
  // Each row holds four spaces, 16 hex columns of three characters (blank past the end), four
  // spaces, then the row's printable ASCII with other bytes as '.': at most 4+48+4+16 = 72
  // characters.
  for (size_t row = 0; row < a_count; row += 16) {
    char line[128];
    size_t used = 0;
    used += snprintf(line + used, sizeof line - used, "    ");
    for (size_t i = row; i < row + 16; ++i) {
      if (i < a_count)
        used += snprintf(line + used, sizeof line - used, "%02x ", a_bytes[i]);
      else
        used += snprintf(line + used, sizeof line - used, "   ");
    }
    used += snprintf(line + used, sizeof line - used, "    ");
    for (size_t i = row; i < row + 16 && i < a_count; ++i)
      line[used++] = (a_bytes[i] >= 0x20 && a_bytes[i] <= 0x7E) ? static_cast<char>(a_bytes[i]) : '.';
    line[used] = '\0';
    out << line << '\n';
  }
  out.flush();
}
