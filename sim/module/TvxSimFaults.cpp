#include "TvxSimFaults.h"

#include <cctype>
#include <sstream>

namespace {

bool parseUnsigned(const std::string &a_text, unsigned &a_value) {
  if (a_text.empty() || a_text.size() > 9) return false;
  for (char c : a_text)
    if (!isdigit(static_cast<unsigned char>(c))) return false;
  a_value = static_cast<unsigned>(std::stoul(a_text));
  return true;
}

bool parseKind(const std::string &a_text, STvxSimFaultRule &a_rule) {
  using Kind = STvxSimFaultRule::Kind;
  static const std::pair<const char *, Kind> kinds[] = {
      {"silent", Kind::Silent}, {"error", Kind::Error}, {"corrupt", Kind::Corrupt},
      {"delay", Kind::Delay}, {"noprompt", Kind::NoPrompt}};
  for (const auto &[name, kind] : kinds) {
    if (a_text != name) continue;
    a_rule.kind = kind;
    a_rule.count = (kind == Kind::Error || kind == Kind::Corrupt) ? 1 : 0;
    return true;
  }
  return false;
}

bool setKey(const std::string &a_key, const std::string &a_value, STvxSimFaultRule &a_rule) {
  unsigned number = 0;
  if (a_key == "cmd") a_rule.command = a_value;
  else if (a_key == "prefix") a_rule.prefix = a_value;
  else if (a_key == "code") a_rule.code = a_value;
  else if (a_key == "value" && a_value.size() == 1) a_rule.value = a_value[0];
  else if (!parseUnsigned(a_value, number)) return false;
  else if (a_key == "skip") a_rule.skip = number;
  else if (a_key == "count") a_rule.count = number;
  else if (a_key == "ms") a_rule.delayMs = number;
  else if (a_key == "at") a_rule.at = number;
  else return false;
  return true;
}

bool matches(const STvxSimFaultRule &a_rule, const std::string &a_command) {
  if (a_rule.command && a_command != *a_rule.command) return false;
  if (a_rule.prefix && a_command.compare(0, a_rule.prefix->size(), *a_rule.prefix) != 0) return false;
  return true;
}

}  // namespace

bool TvxSimFaults::add(const std::string &a_rule, std::string &a_error) {
  STvxSimFaultRule rule;
  size_t colon = a_rule.find(':');
  if (!parseKind(a_rule.substr(0, colon), rule)) {
    a_error = "unknown fault kind in \"" + a_rule + "\"";
    return false;
  }
  if (colon != std::string::npos) {
    std::istringstream in(a_rule.substr(colon + 1));
    std::string pair;
    while (std::getline(in, pair, ',')) {
      size_t equals = pair.find('=');
      if (equals == std::string::npos || !setKey(pair.substr(0, equals), pair.substr(equals + 1), rule)) {
        a_error = "bad fault setting \"" + pair + "\" in \"" + a_rule + "\"";
        return false;
      }
    }
  }
  m_rules.push_back(rule);
  return true;
}

STvxSimFaultEffect TvxSimFaults::decide(const std::string &a_command) {
  using Kind = STvxSimFaultRule::Kind;
  STvxSimFaultEffect effect;
  for (STvxSimFaultRule &rule : m_rules) {
    if (!matches(rule, a_command)) continue;
    if (rule.seen++ < rule.skip) continue;
    if (rule.count != 0 && rule.applied >= rule.count) continue;
    ++rule.applied;
    switch (rule.kind) {
    case Kind::Silent: effect.silent = true; break;
    case Kind::Error: effect.error = true; effect.errorCode = rule.code; break;
    case Kind::Corrupt: effect.corrupt = &rule; break;
    case Kind::Delay: effect.delayMs += rule.delayMs; break;
    case Kind::NoPrompt: effect.noPrompt = true; break;
    }
  }
  return effect;
}

void TvxSimFaults::corrupt(const STvxSimFaultRule &a_rule, std::string &a_answer) {
  size_t at = a_answer.size();
  if (a_rule.at) {
    at = *a_rule.at;
  } else {
    for (size_t i = 0; i < a_answer.size() && at == a_answer.size(); ++i)
      if (isxdigit(static_cast<unsigned char>(a_answer[i]))) at = i;
  }
  if (at >= a_answer.size()) return;
  if (a_rule.value)
    a_answer[at] = *a_rule.value;
  else
    a_answer[at] = a_answer[at] == '0' ? '1' : '0';
}
