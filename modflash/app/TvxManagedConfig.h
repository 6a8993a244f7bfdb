// How a module that the host's wireless stack drives is reached: through
// hostapd ("ap") or wpa_supplicant ("sta") at a global control socket path.
// Set by "-w ap:<path>" or "-w sta:<path>".
#pragma once

#include <ostream>
#include <string>

inline constexpr const char *TVX_DEFAULT_GLOBAL_CONTROL_PATH = "/var/run/wpa_supplicant-global";

class TvxManagedConfig {
public:
  // wpa_supplicant at its default global control path.
  TvxManagedConfig();
  TvxManagedConfig(bool a_managedByHostapd, std::string a_globalControlPath);
  virtual ~TvxManagedConfig() = default;
  TvxManagedConfig(const TvxManagedConfig &) = default;
  TvxManagedConfig &operator=(const TvxManagedConfig &) = default;

  // Reads "ap:<path>" or "sta:<path>". On failure the reason goes to a_err
  // and the configuration is back at its default.
  bool parse(const std::string &a_text, std::ostream &a_err);

  bool managedByHostapd() const { return m_managedByHostapd; }
  const std::string &globalControlPath() const { return m_globalControlPath; }

private:
  bool m_managedByHostapd;
  std::string m_globalControlPath;
};
