// Faults the simulated control daemon shows, chosen per received command.
//
// A rule is written "KIND[:key=value,...]" (the form of TvxSimFaultRule.h):
//   refuse   answer "FAIL\n" instead of carrying the command out
//   silent   read and log the command, never answer it
//   delay    wait ms=N before answering
//   odd      add one hex digit "0" to the answer (an odd-length hex reply)
//   reply    answer text=TEXT instead (text= runs to the end of the rule)
//   exit     end the daemon at once, without answering and without removing
//            its sockets, as a daemon that crashes
// Keys selecting commands: cmd=TEXT (the whole command), prefix=TEXT (its
// start), on=NAME (the socket: "global" or an interface name), skip=N (let
// the first N matches pass), count=N (apply N times; 0, the default:
// always).
#pragma once

#include "TvxSimFaultRule.h"

#include <optional>
#include <string>
#include <vector>

struct STvxSimCtrlFault {
  enum class Kind { Refuse, Silent, Delay, Odd, Reply, Exit };
  Kind kind = Kind::Refuse;
  std::optional<std::string> command;
  std::optional<std::string> prefix;
  std::optional<std::string> socket;
  STvxSimFaultTrigger trigger;
  unsigned delayMs = 0;
  std::string text;
};

// What the rules decided for one command.
struct STvxSimCtrlEffect {
  bool refuse = false;
  bool silent = false;
  bool odd = false;
  bool exit = false;
  unsigned delayMs = 0;
  std::optional<std::string> reply;
};

class TvxSimCtrlFaults {
public:
  bool add(const std::string &a_rule, std::string &a_error);
  STvxSimCtrlEffect decide(const std::string &a_socket, const std::string &a_command);

private:
  std::vector<STvxSimCtrlFault> m_rules;
};
