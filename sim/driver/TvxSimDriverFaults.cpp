/*
 * Parses fault rules from text and, for each request command, merges the rules that fire into one
 * effect. add reads a rule with tvxSimParseFaultRule against KINDS and KEYS, converts hex= to
 * bytes and appends the result. decide walks the rules in the order they were added.
 */
#include "TvxSimDriverFaults.h"

#include "TvxSimEventText.h"

namespace {

using Kind = STvxSimDriverFault::Kind;
using Form = STvxSimFaultKey::Form;

// In the order of Kind.
const std::vector<const char *> KINDS = {"silent",  "error", "close", "delay", "status0",
                                         "extra",   "size",  "nodata", "raw"};
// code= is an errno as the kernel gives them (up to MAX_ERRNO).
const std::vector<STvxSimFaultKey> KEYS = {
    {"cmd", Form::Number}, TVX_SIM_FAULT_SKIP,     TVX_SIM_FAULT_COUNT, {"code", Form::Errno, 1, 4095},
    {"ms", Form::Number},  {"bytes", Form::Number}, {"hex", Form::Text}};

}  // namespace

bool TvxSimDriverFaults::add(const std::string &a_rule, std::string &a_error) {
  STvxSimFaultSettings settings;
  if (!tvxSimParseFaultRule(a_rule, KINDS, KEYS, settings, a_error)) return false;
  STvxSimDriverFault rule;
  rule.kind = static_cast<Kind>(settings.kind);
  rule.command = settings.number("cmd");
  rule.trigger.configure(settings);
  // Without code=, the rule keeps the default code of STvxSimDriverFault.
  rule.code = static_cast<int>(settings.number("code").value_or(rule.code));
  rule.delayMs = settings.number("ms").value_or(0);
  rule.bytes = settings.number("bytes").value_or(0);
  if (auto hex = settings.text("hex")) {
    auto bytes = TvxSimEventText::fromHex(*hex);
    if (!bytes) {
      a_error = "fault rule \"" + a_rule + "\": hex=" + *hex + " is not hex";
      return false;
    }
    rule.hex = *bytes;
  }
  m_rules.push_back(rule);
  return true;
}

// A rule's trigger is consulted only when its cmd= matches or it has no cmd=, so skip and count
// advance only on matching commands. Delays add up and extras accumulate, while a later error,
// size or raw replaces an earlier one.
STvxSimDriverEffect TvxSimDriverFaults::decide(unsigned a_command) {
  STvxSimDriverEffect effect;
  for (auto &rule : m_rules) {
    if (rule.command && *rule.command != a_command) continue;
    if (!rule.trigger.fires()) continue;
    switch (rule.kind) {
      case Kind::Silent: effect.silent = true; break;
      // The code is stored negated, the form a netlink error status takes.
      case Kind::Error: effect.error = -rule.code; break;
      case Kind::Close: effect.close = true; break;
      case Kind::Delay: effect.delayMs += rule.delayMs; break;
      case Kind::Status0: effect.status0 = true; break;
      case Kind::Extra: effect.extra.push_back(rule.hex); break;
      case Kind::Size: effect.size = rule.bytes; break;
      case Kind::NoData: effect.noData = true; break;
      case Kind::Raw: effect.raw = rule.hex; break;
    }
  }
  return effect;
}
