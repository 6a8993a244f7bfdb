// The usage, option help, examples and version texts of modflash. Every
// option name in them comes from the option table.
#pragma once

#include <ostream>

class TvxFlashHelp {
public:
  // "Usage: <program> [" and one line per option, then the option help.
  static void printUsage(std::ostream &a_out, const char *a_program);
  // The four groups of example command lines.
  static void printExamples(std::ostream &a_out, const char *a_program);
  // The program's and the image library's version lines.
  static void printVersion(std::ostream &a_out, const char *a_program);

  static constexpr const char *TVX_VERSION = "0.0.0";
};
