/*
 * Parses fault rules of the form kind:key=value,key=value into STvxSimFaultSettings. The kind
 * becomes an index into the caller's list of names, and each value is stored as text or as a
 * number checked against its key's range. A Rest key takes everything after its "=", commas
 * included, and ends the rule. STvxSimFaultTrigger then uses the skip and count settings to
 * decide, call by call, whether a fault fires.
 */
#include "TvxSimFaultRule.h"

namespace {

const STvxSimFaultKey *keyNamed(const std::vector<STvxSimFaultKey> &a_keys, const std::string &a_name) {
  for (const STvxSimFaultKey &key : a_keys)
    if (a_name == key.name) return &key;
  return nullptr;
}

bool setValue(const STvxSimFaultKey &a_key, const std::string &a_value, STvxSimFaultSettings &a_settings,
              std::string &a_problem) {
  if (a_key.form == STvxSimFaultKey::Form::Text) {
    a_settings.texts[a_key.name] = a_value;
    return true;
  }
  std::string digits = a_value;
  // For Errno keys a leading minus is dropped, so "-5" and "5" store the same number.
  if (a_key.form == STvxSimFaultKey::Form::Errno && !digits.empty() && digits[0] == '-') digits.erase(0, 1);
  auto number = tvxSimParseNumber(digits, a_key.min, a_key.max);
  if (!number) {
    a_problem = "needs a number from " + std::to_string(a_key.min) + " to " + std::to_string(a_key.max);
    return false;
  }
  a_settings.numbers[a_key.name] = *number;
  return true;
}

}  // namespace

std::optional<std::string> STvxSimFaultSettings::text(const std::string &a_key) const {
  auto found = texts.find(a_key);
  if (found == texts.end()) return std::nullopt;
  return found->second;
}

std::optional<uint32_t> STvxSimFaultSettings::number(const std::string &a_key) const {
  auto found = numbers.find(a_key);
  if (found == numbers.end()) return std::nullopt;
  return found->second;
}

std::optional<uint32_t> tvxSimParseNumber(const std::string &a_text, uint32_t a_min, uint32_t a_max) {
  // Hex needs at least one digit after 0x: "0x" alone is read as decimal and rejected at the x.
  // Case is accepted in the prefix and in the digits.
  bool hex = a_text.size() > 2 && a_text[0] == '0' && (a_text[1] == 'x' || a_text[1] == 'X');
  const unsigned base = hex ? 16 : 10;
  if (a_text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (size_t i = hex ? 2 : 0; i < a_text.size(); ++i) {
    char c = a_text[i];
    unsigned digit;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (hex && c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else if (hex && c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
    value = value * base + digit;
    // Checked after every digit, so the value before a multiplication is at most a_max and the
    // 64-bit value cannot overflow. For example, "300" with a_max 255 stops at the third digit.
    if (value > a_max) return std::nullopt;
  }
  // The minimum is checked only at the end, because a prefix of a valid number may still be below
  // it.
  if (value < a_min) return std::nullopt;
  return static_cast<uint32_t>(value);
}

bool tvxSimParseFaultRule(const std::string &a_rule, const std::vector<const char *> &a_kinds,
                          const std::vector<STvxSimFaultKey> &a_keys, STvxSimFaultSettings &a_settings,
                          std::string &a_error) {
  const size_t colon = a_rule.find(':');
  const std::string kind = a_rule.substr(0, colon);
  a_settings = STvxSimFaultSettings{};
  // a_kinds.size() marks no match; with duplicate names, the last match wins.
  a_settings.kind = a_kinds.size();
  for (size_t i = 0; i < a_kinds.size(); ++i)
    if (kind == a_kinds[i]) a_settings.kind = i;
  if (a_settings.kind == a_kinds.size()) {
    a_error = "fault rule \"" + a_rule + "\": unknown kind \"" + kind + "\"";
    return false;
  }
  // A bare kind, or a kind with nothing after the colon, keeps the default settings.
  if (colon == std::string::npos || colon + 1 == a_rule.size()) return true;
  for (size_t start = colon + 1;;) {
    const size_t comma = a_rule.find(',', start);
    // Each setting runs to the next comma or to the end, so "a=1,,b=2" yields an empty setting and
    // the rule fails.
    const std::string setting = a_rule.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const size_t equals = setting.find('=');
    // With no '=', substr(0, npos) is the whole setting, so a bare key name is still looked up and
    // then reported as having no value.
    const STvxSimFaultKey *key = keyNamed(a_keys, setting.substr(0, equals));
    std::string problem;
    if (setting.empty()) {
      problem = "an empty setting";
    } else if (key == nullptr) {
      problem = "unknown key in \"" + setting + "\"";
    } else if (equals == std::string::npos) {
      problem = "\"" + setting + "\" has no value";
    } else if (key->form == STvxSimFaultKey::Form::Rest) {
      // start + equals + 1 is the value's offset within the whole rule, so the text keeps any
      // later commas.
      a_settings.texts[key->name] = a_rule.substr(start + equals + 1);
      return true;
    } else if (setValue(*key, setting.substr(equals + 1), a_settings, problem)) {
      if (comma == std::string::npos) return true;
      // A trailing comma leaves an empty last setting, which then fails.
      start = comma + 1;
      continue;
    } else {
      problem = "\"" + setting + "\" " + problem;
    }
    a_error = "fault rule \"" + a_rule + "\": " + problem;
    return false;
  }
}

void STvxSimFaultTrigger::configure(const STvxSimFaultSettings &a_settings, uint32_t a_count) {
  // Missing settings give skip 0 and the caller's default count.
  skip = a_settings.number(TVX_SIM_FAULT_SKIP.name).value_or(0);
  count = a_settings.number(TVX_SIM_FAULT_COUNT.name).value_or(a_count);
}

bool STvxSimFaultTrigger::fires() {
  if (seen < skip) {
    ++seen;
    return false;
  }
  // A count of 0 means no limit. For example, skip 2 and count 1 return false, false, true, then
  // false from then on.
  if (count != 0 && applied >= count) return false;
  ++applied;
  return true;
}
