#include "TvxSimCtrlFaults.h"

#include <cstdlib>

namespace {

bool number(const std::string &a_text, unsigned &a_value) {
  char *end = nullptr;
  unsigned long value = strtoul(a_text.c_str(), &end, 10);
  if (a_text.empty() || *end != '\0') return false;
  a_value = static_cast<unsigned>(value);
  return true;
}

bool kindOf(const std::string &a_name, STvxSimCtrlFault::Kind &a_kind) {
  static const std::pair<const char *, STvxSimCtrlFault::Kind> kinds[] = {
      {"refuse", STvxSimCtrlFault::Kind::Refuse}, {"silent", STvxSimCtrlFault::Kind::Silent},
      {"delay", STvxSimCtrlFault::Kind::Delay},   {"odd", STvxSimCtrlFault::Kind::Odd},
      {"reply", STvxSimCtrlFault::Kind::Reply},   {"exit", STvxSimCtrlFault::Kind::Exit}};
  for (const auto &[name, kind] : kinds)
    if (a_name == name) {
      a_kind = kind;
      return true;
    }
  return false;
}

}  // namespace

bool TvxSimCtrlFaults::add(const std::string &a_rule, std::string &a_error) {
  STvxSimCtrlFault fault;
  size_t colon = a_rule.find(':');
  if (!kindOf(a_rule.substr(0, colon), fault.kind)) {
    a_error = "unknown fault kind in '" + a_rule + "'";
    return false;
  }
  std::string rest = colon == std::string::npos ? "" : a_rule.substr(colon + 1);
  while (!rest.empty()) {
    size_t equals = rest.find('=');
    if (equals == std::string::npos) {
      a_error = "fault key without value in '" + a_rule + "'";
      return false;
    }
    std::string key = rest.substr(0, equals);
    if (key == "text") {  // the rest of the rule
      fault.text = rest.substr(equals + 1);
      break;
    }
    size_t comma = rest.find(',', equals);
    std::string value = rest.substr(equals + 1, comma == std::string::npos ? std::string::npos : comma - equals - 1);
    rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
    bool good = true;
    if (key == "cmd") fault.command = value;
    else if (key == "prefix") fault.prefix = value;
    else if (key == "on") fault.socket = value;
    else if (key == "skip") good = number(value, fault.skip);
    else if (key == "count") good = number(value, fault.count);
    else if (key == "ms") good = number(value, fault.delayMs);
    else good = false;
    if (!good) {
      a_error = "bad fault key '" + key + "' in '" + a_rule + "'";
      return false;
    }
  }
  m_rules.push_back(fault);
  return true;
}

STvxSimCtrlEffect TvxSimCtrlFaults::decide(const std::string &a_socket, const std::string &a_command) {
  STvxSimCtrlEffect effect;
  for (auto &rule : m_rules) {
    if (rule.command && *rule.command != a_command) continue;
    if (rule.prefix && a_command.rfind(*rule.prefix, 0) != 0) continue;
    if (rule.socket && *rule.socket != a_socket) continue;
    if (rule.seen++ < rule.skip) continue;
    if (rule.count != 0 && rule.applied >= rule.count) continue;
    ++rule.applied;
    switch (rule.kind) {
      case STvxSimCtrlFault::Kind::Refuse: effect.refuse = true; break;
      case STvxSimCtrlFault::Kind::Silent: effect.silent = true; break;
      case STvxSimCtrlFault::Kind::Delay: effect.delayMs += rule.delayMs; break;
      case STvxSimCtrlFault::Kind::Odd: effect.odd = true; break;
      case STvxSimCtrlFault::Kind::Reply: effect.reply = rule.text; break;
      case STvxSimCtrlFault::Kind::Exit: effect.exit = true; break;
    }
  }
  return effect;
}
