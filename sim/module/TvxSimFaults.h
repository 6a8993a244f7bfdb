// Faults the simulated module can show, chosen per command.
//
// A rule is written "KIND[:key=value,...]" (the form of TvxSimFaultRule.h):
//   kinds: silent   (read the command, never answer),
//          error    (answer with the error form instead of executing),
//          corrupt  (execute, then change one character of the answer),
//          delay    (wait before answering; ms=N),
//          noprompt (answer without the ">" prompt);
//   keys:  cmd=TEXT    only commands equal to TEXT ("cmd=" is the greeting),
//          prefix=TEXT only commands starting with TEXT,
//          skip=N      let the first N matching commands pass,
//          count=N     apply N times (0 = always; default 1 for error and
//                      corrupt, 0 for the others),
//          ms=N        delay in milliseconds (delay),
//          code=TEXT   error code (error),
//          at=N        index of the character to corrupt (default: the first
//                      hex digit of the answer), value=C the replacement.
#pragma once

#include "TvxSimFaultRule.h"

#include <optional>
#include <string>
#include <vector>

struct STvxSimFaultRule {
  enum class Kind { Silent, Error, Corrupt, Delay, NoPrompt };
  Kind kind = Kind::Error;
  std::optional<std::string> command;
  std::optional<std::string> prefix;
  STvxSimFaultTrigger trigger;
  unsigned delayMs = 0;
  std::string code;
  std::optional<size_t> at;
  std::optional<char> value;
};

// What the rules decided for one command.
struct STvxSimFaultEffect {
  bool silent = false;
  bool error = false;
  std::string errorCode;
  bool noPrompt = false;
  unsigned delayMs = 0;
  const STvxSimFaultRule *corrupt = nullptr;
};

class TvxSimFaults {
public:
  // Adds a rule; false with a message when the text is malformed.
  bool add(const std::string &a_rule, std::string &a_error);
  STvxSimFaultEffect decide(const std::string &a_command);
  // Changes one character of the answer as the rule says.
  static void corrupt(const STvxSimFaultRule &a_rule, std::string &a_answer);

private:
  std::vector<STvxSimFaultRule> m_rules;
};
