/*
 * Chooses the module to work on and asks yes/no questions, reading answers line by line.
 * selectDevice() takes the library's device list, then matches a requested name, takes a single
 * device or prompts. fail() records the error number and text the caller reads back. readAnswer()
 * serves both the device prompt and askYesNo().
 */
#include "TvxUserInput.h"

#include "TvxLog.h"
#include "TvxSelectionErrors.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <iomanip>

namespace {

// Answers longer than this are wrong anyway; the rest of the line is skipped.
constexpr size_t TVX_ANSWER_KEEP = 8;
// The question buffer holds this many characters plus the NUL; vsnprintf cuts a longer question
// short.
constexpr size_t TVX_QUESTION_MAX = 1024;

bool listable(const TvxDeviceDescription &a_device) {
  // Only devices with a tty path or a network name have something to show in the prompt list.
  return !a_device.ttyPath().empty() || !a_device.netName().empty();
}

}  // namespace

TvxUserInput::TvxUserInput(TvxImageLib &a_library, std::istream &a_in, std::ostream &a_out)
    : m_library(a_library),
      m_in(a_in),
      m_out(a_out),
      m_selectionErrorText(tvxSelectionErrorText(TVX_SELECT_OK)) {}

void TvxUserInput::silencePrompts(bool a_silence) {
  m_silenced = a_silence;
  TVX_LOG_INFO("%s", a_silence ? "Output silenced" : "Output resumed");
}

bool TvxUserInput::fail(int a_error, const std::string &a_suffix) {
  m_selectionError = a_error;
  m_selectionErrorText = std::string(tvxSelectionErrorText(a_error)) + a_suffix;
  return false;
}

bool TvxUserInput::selectDevice(const char *a_requested, std::optional<TvxDeviceDescription> &a_device) {
  a_device.reset();
  m_inputEnded = false;
  // Each call starts from no error, so a false return that leaves TVX_SELECT_OK means the operator
  // quit.
  fail(TVX_SELECT_OK);
  std::vector<TvxDeviceDescription> devices;
  if (m_library.deviceList(devices) != TVX_LIB_OK) return fail(TVX_SELECT_LIBRARY_FAILED);
  if (devices.empty()) return fail(TVX_SELECT_NO_DEVICES);

  if (a_requested != nullptr) {
    TVX_LOG_INFO("Specific device \"%s\" is chosen", a_requested);
    for (const TvxDeviceDescription &device : devices) {
      // An empty display name never matches, even when a_requested is empty.
      if (!device.displayName().empty() && device.displayName() == a_requested) {
        a_device = device;
        return true;
      }
    }
    TVX_LOG_WARNING("Desired user specified device is not available.");
    return fail(TVX_SELECT_NOT_FOUND, a_requested);
  }
  if (devices.size() == 1) {
    a_device = devices.front();
    return true;
  }
  if (m_silenced) return fail(TVX_SELECT_MULTIPLE);

  TVX_LOG_INFO("Prompt for desired device");
  const TvxDeviceDescription *chosen = promptForDevice(devices);
  // Input that ends at the prompt is no choice: nothing to run on.
  if (chosen == nullptr && m_inputEnded) return fail(TVX_SELECT_INPUT_ENDED);
  if (chosen == nullptr) {
    TVX_LOG_INFO("User declined manual selection.");
    return false;
  }
  a_device = *chosen;
  return true;
}

const TvxDeviceDescription *TvxUserInput::promptForDevice(const std::vector<TvxDeviceDescription> &a_devices) {
  std::vector<const TvxDeviceDescription *> choices;
  for (const TvxDeviceDescription &device : a_devices)
    if (listable(device)) choices.push_back(&device);
  if (choices.empty()) {
    m_out << "No detected devices" << std::endl;
    return nullptr;
  }
  if (choices.size() == 1) return choices.front();

  for (;;) {
    for (size_t i = 0; i < choices.size(); ++i) {
      const TvxDeviceDescription &device = *choices[i];
      m_out << "(" << i + 1 << ") "
            << (device.netName().empty() ? device.ttyPath() : device.netName()) << " (PID: "
            << std::right << std::setw(4) << device.productId() << ")" << "\n";
    }
    m_out << "(0) To quit" << "\n" << "Please select the device: " << std::flush;

    std::string answer;
    if (!readAnswer(answer)) {
      m_inputEnded = true;
      return nullptr;
    }
    // Anything but a single digit, such as "12" or "y", reprints the list, so only choices 1 to 9
    // can be picked.
    if (answer.size() != 1 || !std::isdigit(static_cast<unsigned char>(answer[0]))) continue;
    const size_t number = static_cast<size_t>(answer[0] - '0');
    // Example: with three choices, "4" reprints the list, "0" quits with nullptr, and "2" returns
    // the second choice.
    if (number > choices.size()) continue;
    return number == 0 ? nullptr : choices[number - 1];
  }
}

bool TvxUserInput::readAnswer(std::string &a_answer) {
  a_answer.clear();
  bool any = false;
  char c;
  // Reads character by character up to the newline, so the whole line is consumed even though only
  // the first few characters are kept.
  while (m_in.get(c)) {
    any = true;
    if (c == '\n') break;
    if (a_answer.size() < TVX_ANSWER_KEEP) a_answer.push_back(c);
  }
  if (!a_answer.empty() && a_answer.back() == '\r') a_answer.pop_back();
  // A last line without a newline still counts as an answer; false comes only when no character
  // was left to read.
  return any;
}

bool TvxUserInput::askYesNo(const char *a_format, ...) {
  char question[TVX_QUESTION_MAX + 1];
  va_list args;
  va_start(args, a_format);
  // On an encoding error the question is printed empty, never from an undefined buffer.
  if (vsnprintf(question, sizeof question, a_format, args) < 0) question[0] = '\0';
  va_end(args);
  m_out << question << "? [Yes/No] " << std::flush;

  std::string answer;
  if (!readAnswer(answer)) return false;
  for (char &c : answer) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Example: "yes", "Y" and "yeah" count as yes; "", "n" and end of input count as no.
  return !answer.empty() && answer[0] == 'Y';
}
