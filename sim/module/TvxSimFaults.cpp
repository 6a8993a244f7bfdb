/*
 * Turns textual fault rules into STvxSimFaultRule records and, for each incoming command, folds
 * the rules that match and fire into one STvxSimFaultEffect. add parses a rule against the KINDS
 * and KEYS tables. decide walks the rules in the order they were added. The server calls corrupt
 * on its answer when decide returned a corrupting rule.
 */
#include "TvxSimFaults.h"

#include <cctype>

namespace {

using Kind = STvxSimFaultRule::Kind;
using Form = STvxSimFaultKey::Form;

// In the order of Kind.
const std::vector<const char *> KINDS = {"silent", "error", "corrupt", "delay", "noprompt"};
const std::vector<STvxSimFaultKey> KEYS = {
    {"cmd", Form::Text},   {"prefix", Form::Text}, TVX_SIM_FAULT_SKIP, TVX_SIM_FAULT_COUNT,
    {"ms", Form::Number},  {"code", Form::Text},   {"at", Form::Number}, {"value", Form::Text}};

// A rule with neither cmd nor prefix matches every command; with both, the command must satisfy
// both. An empty cmd matches only the empty command line.
bool matches(const STvxSimFaultRule &a_rule, const std::string &a_command) {
  if (a_rule.command && a_command != *a_rule.command) return false;
  if (a_rule.prefix && a_command.compare(0, a_rule.prefix->size(), *a_rule.prefix) != 0) return false;
  return true;
}

}  // namespace

bool TvxSimFaults::add(const std::string &a_rule, std::string &a_error) {
  STvxSimFaultSettings settings;
  if (!tvxSimParseFaultRule(a_rule, KINDS, KEYS, settings, a_error)) return false;
  STvxSimFaultRule rule;
  rule.kind = static_cast<Kind>(settings.kind);
  rule.command = settings.text("cmd");
  rule.prefix = settings.text("prefix");
  // Error and corrupt rules pass 1 as the trigger's default count, the other kinds 0.
  rule.trigger.configure(settings, rule.kind == Kind::Error || rule.kind == Kind::Corrupt ? 1 : 0);
  rule.delayMs = settings.number("ms").value_or(0);
  rule.code = settings.text("code").value_or("");
  if (auto at = settings.number("at")) rule.at = *at;
  if (auto value = settings.text("value")) {
    if (value->size() != 1) {
      a_error = "fault rule \"" + a_rule + "\": value= takes one character";
      return false;
    }
    rule.value = (*value)[0];
  }
  m_rules.push_back(rule);
  return true;
}

STvxSimFaultEffect TvxSimFaults::decide(const std::string &a_command) {
  STvxSimFaultEffect effect;
  for (STvxSimFaultRule &rule : m_rules) {
    if (!matches(rule, a_command)) continue;
    if (!rule.trigger.fires()) continue;
    // When several matching rules fire, their flags combine and their delays add up (100 and 250
    // ms give 350). The last error code wins, and so does the last corrupting rule.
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
    // Without at=, the first hex digit is taken. For "OK 3F", i stops at 3 and '3' becomes '0'; a
    // '0' would become '1'. The loop ends once at moves off the size.
    for (size_t i = 0; i < a_answer.size() && at == a_answer.size(); ++i)
      if (isxdigit(static_cast<unsigned char>(a_answer[i]))) at = i;
  }
  // An answer with no hex digit, or an at= past its end, is left unchanged.
  if (at >= a_answer.size()) return;
  if (a_rule.value)
    a_answer[at] = *a_rule.value;
  else
    a_answer[at] = a_answer[at] == '0' ? '1' : '0';
}
