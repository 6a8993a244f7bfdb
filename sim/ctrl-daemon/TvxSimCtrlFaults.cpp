/*
 * Turns each fault rule string into an STvxSimCtrlFault through the shared rule parser. For every
 * received command, decide then folds all rules that match it into one STvxSimCtrlEffect. Rules
 * are kept and checked in the order add received them, so each add must come before the decide
 * calls it should affect.
 */
#include "TvxSimCtrlFaults.h"

namespace {

using Kind = STvxSimCtrlFault::Kind;
using Form = STvxSimFaultKey::Form;

// In the order of Kind.
const std::vector<const char *> KINDS = {"refuse", "silent", "delay", "odd", "reply", "exit"};
const std::vector<STvxSimFaultKey> KEYS = {
    {"cmd", Form::Text}, {"prefix", Form::Text}, {"on", Form::Text}, TVX_SIM_FAULT_SKIP,
    TVX_SIM_FAULT_COUNT, {"ms", Form::Number},   {"text", Form::Rest}};

}  // namespace

bool TvxSimCtrlFaults::add(const std::string &a_rule, std::string &a_error) {
  STvxSimFaultSettings settings;
  if (!tvxSimParseFaultRule(a_rule, KINDS, KEYS, settings, a_error)) return false;
  STvxSimCtrlFault fault;
  fault.kind = static_cast<Kind>(settings.kind);
  fault.command = settings.text("cmd");
  fault.prefix = settings.text("prefix");
  fault.socket = settings.text("on");
  fault.trigger.configure(settings);
  fault.delayMs = settings.number("ms").value_or(0);
  fault.text = settings.text("text").value_or("");
  m_rules.push_back(fault);
  return true;
}

STvxSimCtrlEffect TvxSimCtrlFaults::decide(const std::string &a_socket, const std::string &a_command) {
  STvxSimCtrlEffect effect;
  // Each matching rule adds to the effect. Flags are or-ed, delays are summed (ms=5 and ms=7 give
  // 12), and a later reply replaces an earlier one. The trigger is consulted only after command,
  // prefix and socket match, so commands that do not match never reach fires() and cannot use up a
  // rule's skip or count.
  for (auto &rule : m_rules) {
    if (rule.command && *rule.command != a_command) continue;
    // rfind from position 0 is a starts-with test: it finds the prefix only at the command's
    // start.
    if (rule.prefix && a_command.rfind(*rule.prefix, 0) != 0) continue;
    if (rule.socket && *rule.socket != a_socket) continue;
    if (!rule.trigger.fires()) continue;
    switch (rule.kind) {
      case Kind::Refuse: effect.refuse = true; break;
      case Kind::Silent: effect.silent = true; break;
      case Kind::Delay: effect.delayMs += rule.delayMs; break;
      case Kind::Odd: effect.odd = true; break;
      case Kind::Reply: effect.reply = rule.text; break;
      case Kind::Exit: effect.exit = true; break;
    }
  }
  return effect;
}
