#include "TvxSimDriverFaults.h"

#include "TvxSimEventText.h"

#include <cstdlib>
#include <map>
#include <sstream>

namespace {

const std::map<std::string, STvxSimDriverFault::Kind> &kinds() {
  using K = STvxSimDriverFault::Kind;
  static const std::map<std::string, K> table{
      {"silent", K::Silent}, {"error", K::Error},     {"close", K::Close},
      {"delay", K::Delay},   {"status0", K::Status0}, {"extra", K::Extra},
      {"size", K::Size},     {"nodata", K::NoData},   {"raw", K::Raw}};
  return table;
}

bool number(const std::string &a_text, unsigned long &a_value) {
  char *end = nullptr;
  a_value = strtoul(a_text.c_str(), &end, 0);
  return !a_text.empty() && *end == '\0';
}

}  // namespace

bool TvxSimDriverFaults::add(const std::string &a_rule, std::string &a_error) {
  STvxSimDriverFault rule;
  std::string kind = a_rule.substr(0, a_rule.find(':'));
  auto found = kinds().find(kind);
  if (found == kinds().end()) {
    a_error = "unknown fault kind '" + kind + "'";
    return false;
  }
  rule.kind = found->second;
  std::string keys = kind.size() < a_rule.size() ? a_rule.substr(kind.size() + 1) : "";
  std::istringstream in(keys);
  std::string pair;
  while (std::getline(in, pair, ',')) {
    size_t equals = pair.find('=');
    std::string key = pair.substr(0, equals);
    std::string value = equals == std::string::npos ? "" : pair.substr(equals + 1);
    unsigned long n = 0;
    bool numeric = number(value, n);
    if (key == "hex") {
      auto bytes = TvxSimEventText::fromHex(value);
      if (!bytes) {
        a_error = "fault hex '" + value + "' is not hex";
        return false;
      }
      rule.hex = *bytes;
      continue;
    }
    if (key == "code" && !value.empty() && value[0] == '-') {
      numeric = number(value.substr(1), n);
    }
    if (!numeric) {
      a_error = "fault key '" + pair + "' needs a number";
      return false;
    }
    if (key == "cmd") rule.command = static_cast<unsigned>(n);
    else if (key == "skip") rule.skip = static_cast<unsigned>(n);
    else if (key == "count") rule.count = static_cast<unsigned>(n);
    else if (key == "code") rule.code = static_cast<int>(n);
    else if (key == "ms") rule.delayMs = static_cast<unsigned>(n);
    else if (key == "bytes") rule.bytes = n;
    else {
      a_error = "unknown fault key '" + key + "'";
      return false;
    }
  }
  m_rules.push_back(rule);
  return true;
}

STvxSimDriverEffect TvxSimDriverFaults::decide(unsigned a_command) {
  using K = STvxSimDriverFault::Kind;
  STvxSimDriverEffect effect;
  for (auto &rule : m_rules) {
    if (rule.command && *rule.command != a_command) continue;
    if (rule.seen++ < rule.skip) continue;
    if (rule.count != 0 && rule.applied >= rule.count) continue;
    ++rule.applied;
    switch (rule.kind) {
      case K::Silent: effect.silent = true; break;
      case K::Error: effect.error = -rule.code; break;
      case K::Close: effect.close = true; break;
      case K::Delay: effect.delayMs += rule.delayMs; break;
      case K::Status0: effect.status0 = true; break;
      case K::Extra: effect.extra.push_back(rule.hex); break;
      case K::Size: effect.size = rule.bytes; break;
      case K::NoData: effect.noData = true; break;
      case K::Raw: effect.raw = rule.hex; break;
    }
  }
  return effect;
}
