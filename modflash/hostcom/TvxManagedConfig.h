// How a module that the host's wireless stack drives is reached: through
// hostapd ("ap", kind 1) or wpa_supplicant ("sta", kind 0) at a global
// control socket path. Set by "-w ap:<path>" or "-w sta:<path>". Any other
// kind (only made by programs, never by the command line) means the driver
// directly, without a daemon.
#pragma once

#include <ostream>
#include <string>

inline constexpr const char *TVX_DEFAULT_GLOBAL_CONTROL_PATH = "/var/run/wpa_supplicant-global";

class TvxManagedConfig {
public:
  // wpa_supplicant at its default global control path.
  TvxManagedConfig();
  static constexpr int TVX_KIND_STA = 0, TVX_KIND_AP = 1, TVX_KIND_DIRECT = 2;

  TvxManagedConfig(int a_kind, std::string a_globalControlPath);
  virtual ~TvxManagedConfig() = default;
  TvxManagedConfig(const TvxManagedConfig &) = default;
  TvxManagedConfig &operator=(const TvxManagedConfig &) = default;

  // Reads "ap:<path>" or "sta:<path>". On failure the reason goes to a_err
  // and the configuration is back at its default.
  bool parse(const std::string &a_text, std::ostream &a_err);

  bool managedByHostapd() const { return m_kind == TVX_KIND_AP; }
  int kind() const { return m_kind; }
  const std::string &globalControlPath() const { return m_globalControlPath; }

private:
  int m_kind;
  std::string m_globalControlPath;
};
