// The text form of a fault rule, the same for every simulator:
//
//   KIND[:key=value,...]
//
// KIND is one of the simulator's kinds; every key is one of its keys, and
// the key's form says how its value reads:
//   Text    any text up to the next comma, empty allowed ("cmd=" is the
//           module's greeting);
//   Number  an unsigned number, decimal or hexadecimal after "0x", with no
//           sign, blank or leading "+", within the key's range;
//   Errno   a Number that may carry a leading "-", which is ignored (an
//           errno written either way);
//   Rest    everything after "=" to the end of the rule, commas included
//           (a reply text); it ends the rule.
// A key given twice keeps its last value. Anything else (an unknown kind or
// key, a setting without "=", an empty setting, a number out of range) is
// refused with a message that names the rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct STvxSimFaultKey {
  enum class Form { Text, Number, Errno, Rest };
  const char *name;
  Form form;
  uint32_t min = 0;
  uint32_t max = UINT32_MAX;
};

// The keys that select when a rule applies, common to every simulator.
inline const STvxSimFaultKey TVX_SIM_FAULT_SKIP{"skip", STvxSimFaultKey::Form::Number};
inline const STvxSimFaultKey TVX_SIM_FAULT_COUNT{"count", STvxSimFaultKey::Form::Number};

// A rule read by tvxSimParseFaultRule.
struct STvxSimFaultSettings {
  size_t kind = 0;  // index into the table of kinds
  std::map<std::string, std::string> texts;    // Text and Rest keys
  std::map<std::string, uint32_t> numbers;     // Number and Errno keys

  std::optional<std::string> text(const std::string &a_key) const;
  std::optional<uint32_t> number(const std::string &a_key) const;
};

// Reads a_rule against the simulator's kinds and keys; false with a_error
// set when it is malformed.
bool tvxSimParseFaultRule(const std::string &a_rule, const std::vector<const char *> &a_kinds,
                          const std::vector<STvxSimFaultKey> &a_keys, STvxSimFaultSettings &a_settings,
                          std::string &a_error);

// An unsigned number in the form above, between a_min and a_max.
std::optional<uint32_t> tvxSimParseNumber(const std::string &a_text, uint32_t a_min = 0,
                                          uint32_t a_max = UINT32_MAX);

// When a rule applies: it lets the first `skip` matching events pass, then
// applies `count` times (0: always).
struct STvxSimFaultTrigger {
  uint32_t skip = 0;
  uint32_t count = 0;
  uint32_t seen = 0;
  uint32_t applied = 0;

  // Takes skip= and count= from the settings; a_count is the kind's default.
  void configure(const STvxSimFaultSettings &a_settings, uint32_t a_count = 0);
  // Called for each matching event: whether the rule applies to it.
  bool fires();
};
