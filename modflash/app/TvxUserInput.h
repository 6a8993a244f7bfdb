// What modflash asks its operator: which module to use when that is not
// clear from the command line, and yes/no questions. "-f" silences prompts.
#pragma once

#include "TvxDeviceDescription.h"
#include "TvxImageLib.h"

#include <iostream>
#include <optional>
#include <string>
#include <vector>

class TvxUserInput {
public:
  // The library is borrowed; answers are read from a_in, prompts go to a_out.
  explicit TvxUserInput(TvxImageLib &a_library, std::istream &a_in = std::cin,
                        std::ostream &a_out = std::cout);
  virtual ~TvxUserInput() = default;
  TvxUserInput(const TvxUserInput &) = delete;
  TvxUserInput &operator=(const TvxUserInput &) = delete;

  void silencePrompts(bool a_silence);
  bool promptsSilenced() const { return m_silenced; }

  // Picks the module to work on: the one whose name equals a_requested when
  // given, else the only one, else the operator's choice. On failure the
  // selection error tells why; TVX_SELECT_OK there means the operator quit
  // (answer 0), TVX_SELECT_INPUT_ENDED that input ended at the prompt.
  bool selectDevice(const char *a_requested, std::optional<TvxDeviceDescription> &a_device);

  // Prints the question and "? [Yes/No] "; true when the answer begins with Y.
  bool askYesNo(const char *a_format, ...) __attribute__((format(printf, 2, 3)));

  int selectionError() const { return m_selectionError; }
  const std::string &selectionErrorText() const { return m_selectionErrorText; }

private:
  bool fail(int a_error, const std::string &a_suffix = "");
  // Lists the reachable modules and reads a choice; nullptr when the
  // operator quits, input ends or no module can be listed.
  const TvxDeviceDescription *promptForDevice(const std::vector<TvxDeviceDescription> &a_devices);
  // One line of input without its line end, at most a few characters kept;
  // false at the end of input.
  bool readAnswer(std::string &a_answer);

  TvxImageLib &m_library;
  std::istream &m_in;
  std::ostream &m_out;
  bool m_silenced = false;
  bool m_inputEnded = false;  // standard input ended at the device prompt
  int m_selectionError = 0;
  std::string m_selectionErrorText;
};
