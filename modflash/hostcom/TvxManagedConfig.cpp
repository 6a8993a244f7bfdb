/*
 * Parses the -w option value "kind:path" into a kind and a global control path. The text before
 * the first colon must be "ap" or "sta", and the rest must not be empty.
 */
#include "TvxManagedConfig.h"

#include <utility>

namespace {
constexpr const char *TVX_MANAGED_AP = "ap";
constexpr const char *TVX_MANAGED_STA = "sta";
constexpr const char *TVX_MANAGED_NO_COLON = "Unrecognized managed host configuration format";
constexpr const char *TVX_MANAGED_BAD = "Unrecognized managed host configuration";
}  // namespace

TvxManagedConfig::TvxManagedConfig()
    : m_kind(TVX_KIND_STA), m_globalControlPath(TVX_DEFAULT_GLOBAL_CONTROL_PATH) {}

TvxManagedConfig::TvxManagedConfig(int a_kind, std::string a_globalControlPath)
    : m_kind(a_kind), m_globalControlPath(std::move(a_globalControlPath)) {}

bool TvxManagedConfig::parse(const std::string &a_text, std::ostream &a_err) {
  *this = TvxManagedConfig();
  // Only the first colon splits, so "sta:/run/a:b" keeps "/run/a:b" as the path.
  const size_t colon = a_text.find(':');
  if (colon == std::string::npos) {
    a_err << TVX_MANAGED_NO_COLON << std::endl;
    return false;
  }
  const std::string kind = a_text.substr(0, colon);
  const std::string path = a_text.substr(colon + 1);
  if ((kind != TVX_MANAGED_AP && kind != TVX_MANAGED_STA) || path.empty()) {
    a_err << TVX_MANAGED_BAD << std::endl;
    return false;
  }
  m_kind = kind == TVX_MANAGED_AP ? TVX_KIND_AP : TVX_KIND_STA;
  m_globalControlPath = path;
  return true;
}
