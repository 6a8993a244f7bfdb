// Process-wide diagnostic log of modflash.
//
// Lines are time-stamped and tagged with one of five levels:
//   [hh:mm:ss:mmm][TAG]-[         module] text
// Error lines are always written; warning, info, debug and trace need a
// verbosity above 0, 1, 2 and 3. Verbosity values of 8 and above also act as
// a bit mask of trace categories (bits 3 and up). Lines go to the log file
// while it is open and healthy, otherwise to standard output.
//
// The facility shares one formatting buffer and is for single-threaded use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdarg>
#include <fstream>
#include <memory>
#include <string>

// Every log call of this program names this module.
inline constexpr const char *TVX_LOG_MODULE = "modflash";

// Trace category of the PDB checksum code, logged with the sub-tag "CSUM".
inline constexpr unsigned TVX_LOG_CATEGORY_CHECKSUM = 8;

enum TvxLogLevel : int {
  TVX_LOG_ERR = 0,
  TVX_LOG_WRN = 1,
  TVX_LOG_INF = 2,
  TVX_LOG_DBG = 3,
  TVX_LOG_TRC = 4,
};

class TvxLog {
public:
  // Returns the singleton, creating it (with its stream unopened) on first use.
  static TvxLog &getInstance();
  // Destroys the singleton; the stream is closed. A later getInstance()
  // creates a fresh one.
  static void releaseInstance();

  virtual ~TvxLog();

  // Opens the log file (appending or truncating) and writes its header line.
  bool open(const std::string &a_fileName, bool a_append);

  // The verbosity is process-wide: 1 until the program entry sets it.
  static void setVerbosity(int a_level);
  static int verbosity();

  void logError(const char *a_module, const char *a_format, ...)
      __attribute__((format(printf, 3, 4)));
  void logWarning(const char *a_module, const char *a_format, ...)
      __attribute__((format(printf, 3, 4)));
  void logInfo(const char *a_module, const char *a_format, ...)
      __attribute__((format(printf, 3, 4)));
  void logDebug(const char *a_module, const char *a_format, ...)
      __attribute__((format(printf, 3, 4)));
  void logTrace(const char *a_module, const char *a_format, ...)
      __attribute__((format(printf, 3, 4)));
  // Category tracing: written when (category & verbosity & 0xFFF8) != 0.
  // A sub-tag (or nullptr) is shown right-aligned in six columns.
  void logCategory(unsigned a_category, const char *a_module, const char *a_subTag,
                   const char *a_format, ...) __attribute__((format(printf, 5, 6)));

  // Hex dump of a byte buffer, written when verbosity >= a_level.
  void dump(int a_level, const char *a_title, const uint8_t *a_bytes, size_t a_count);

  // Whether a line of the given level would be written now.
  static bool levelEnabled(int a_level);

private:
  TvxLog();
  TvxLog(const TvxLog &) = delete;
  TvxLog &operator=(const TvxLog &) = delete;

  void writeLine(int a_level, const char *a_module, const char *a_extra,
                 const char *a_format, va_list a_args);
  std::ostream &destination();

  std::unique_ptr<std::ofstream> m_stream;
  static int s_verbosity;
};

// Shorthands for the fixed module name.
#define TVX_LOG_ERROR(...) TvxLog::getInstance().logError(TVX_LOG_MODULE, __VA_ARGS__)
#define TVX_LOG_WARNING(...) TvxLog::getInstance().logWarning(TVX_LOG_MODULE, __VA_ARGS__)
#define TVX_LOG_INFO(...) TvxLog::getInstance().logInfo(TVX_LOG_MODULE, __VA_ARGS__)
#define TVX_LOG_DEBUG(...) TvxLog::getInstance().logDebug(TVX_LOG_MODULE, __VA_ARGS__)
#define TVX_LOG_TRACE(...) TvxLog::getInstance().logTrace(TVX_LOG_MODULE, __VA_ARGS__)
