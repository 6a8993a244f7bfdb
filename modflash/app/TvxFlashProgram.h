// The run of modflash from its arguments to its exit status: parse the
// command line, answer help and version, start the image library, then list
// modules, convert a file, or select a module, connect, run one action and
// disconnect, and print the result line.
#pragma once

#include "TvxDeviceLister.h"

#include <iostream>
#include <memory>
#include <string>

class TvxCommandSession;
class TvxFlashOpts;
class TvxImageLib;

inline constexpr int TVX_EXIT_SUCCESS = 0;          // also help, version, list, declined prompt
inline constexpr int TVX_EXIT_INVALID_INPUT = 1;
inline constexpr int TVX_EXIT_SELECTION_FAILED = 2;
inline constexpr int TVX_EXIT_CONNECTION_FAILED = 3;
inline constexpr int TVX_EXIT_ACTION_FAILED = 4;

class TvxFlashProgram {
public:
  // The lister is handed to the image library; answers come from a_in.
  explicit TvxFlashProgram(std::unique_ptr<TvxDeviceLister> a_lister,
                           std::istream &a_in = std::cin, std::ostream &a_out = std::cout,
                           std::ostream &a_err = std::cerr);
  virtual ~TvxFlashProgram() = default;
  TvxFlashProgram(const TvxFlashProgram &) = delete;
  TvxFlashProgram &operator=(const TvxFlashProgram &) = delete;

  // Runs once; returns the exit status. What was printed on the output
  // stream is checked at the end: a report that could not be written makes
  // the run fail, with a message naming standard output.
  int run(int a_argc, const char *const *a_argv);

private:
  int runAll(int a_argc, const char *const *a_argv);
  // From the session's creation to the disconnect; the elapsed time of a
  // successful action is left in a_elapsedSeconds.
  int runSession(const TvxFlashOpts &a_opts, TvxImageLib &a_library, float &a_elapsedSeconds);
  // The one action the command line asks for.
  void runAction(const TvxFlashOpts &a_opts, TvxCommandSession &a_session);
  int fail(int a_exitStatus, const std::string &a_text);
  // fail(), or when a signal interrupted the run, "Interrupted by <signal>"
  // (and a_text) with 128 + the signal.
  int failed(int a_exitStatus, const std::string &a_text);

  std::unique_ptr<TvxDeviceLister> m_lister;
  std::istream &m_in;
  std::ostream &m_out;
  std::ostream &m_err;
  std::string m_lastError;  // the text of the last "ERROR: " line
};
