#include "wireless-config.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>

#include "ctrl-socket.h"
#include "logging.h"

LOG_CONTEXT(STATS_WIRELESS_GENERIC);

namespace {

constexpr int STATUS_TIMEOUT_MS = 256;
constexpr size_t STATUS_REPLY_MAX = 4096;

enum wireless_auth {
  AUTH_OPEN = 0,
  AUTH_WEP = 1,
  AUTH_WPA_PSK = 2,
  AUTH_WPA_EAP = 3,
  AUTH_OTHER = 4,
  AUTH_WPA_PSK_SHA256 = 5,
  AUTH_WPA_EAP_SHA256 = 6,
  AUTH_SAE = 7,          // WPA3-Personal
  AUTH_WPA_PSK_SAE = 8,  // WPA3-Personal transition: WPA2-PSK and SAE together
};
enum wireless_cipher : unsigned { CIPHER_TKIP = 1, CIPHER_AES = 2, CIPHER_GCMP = 4 };

bool is_separator(char c) { return c == ' ' || c == '\t' || c == '='; }

// Splits a line into key and value at the first run of separators.
bool split_setting(const std::string &line, std::string *key, std::string *value) {
  size_t start = 0;
  while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) start++;
  if (start == line.size() || line[start] == '#') return false;
  size_t end = start;
  while (end < line.size() && !is_separator(line[end])) end++;
  size_t value_start = end;
  while (value_start < line.size() && is_separator(line[value_start])) value_start++;
  size_t value_end = line.size();
  while (value_end > value_start && (line[value_end - 1] == ' ' || line[value_end - 1] == '\t' ||
                                     line[value_end - 1] == '\r'))
    value_end--;
  *key = line.substr(start, end - start);
  *value = line.substr(value_start, value_end - value_start);
  return !key->empty();
}

bool has_word(const std::string &list, const char *word) {
  std::istringstream words(list);
  for (std::string w; words >> w;)
    if (w == word) return true;
  return false;
}

std::string get(const wireless_settings &settings, const char *key) {
  auto found = settings.find(key);
  return found == settings.end() ? std::string() : found->second;
}

unsigned ciphers_of(const std::string &list) {
  unsigned ciphers = 0;
  std::istringstream words(list);
  for (std::string w; words >> w;) {
    if (w == "TKIP") ciphers |= CIPHER_TKIP;
    if (w == "CCMP" || w == "CCMP-256") ciphers |= CIPHER_AES;
    if (w == "GCMP" || w == "GCMP-256") ciphers |= CIPHER_GCMP;
  }
  return ciphers;
}

// Key bits of a WEP key: 5 or 13 quoted characters, 10 or 26 hex digits.
int wep_bits(const std::string &key) {
  if (key.size() >= 2 && key.front() == '"' && key.back() == '"') return (int)(key.size() - 2) * 8;
  return (int)key.size() * 4;
}

struct wireless_security {
  int auth = AUTH_OPEN;
  int version = 0;       // 1 WPA, 2 WPA2, 3 both
  unsigned ciphers = 0;
  int wep = 0;           // key bits
};

// The key management of hostapd's "wpa_key_mgmt" list. Fast transition
// (802.11r) is the same method with faster roaming.
int auth_of_key_mgmt_list(const std::string &list) {
  auto has = [&list](const char *a, const char *b) { return has_word(list, a) || has_word(list, b); };
  bool sae = has("SAE", "FT-SAE") || has("SAE-EXT-KEY", "FT-SAE-EXT-KEY");
  bool psk = has("WPA-PSK", "FT-PSK");
  if (sae) return psk ? AUTH_WPA_PSK_SAE : AUTH_SAE;
  if (psk) return AUTH_WPA_PSK;
  if (has_word(list, "WPA-PSK-SHA256")) return AUTH_WPA_PSK_SHA256;
  if (has("WPA-EAP", "FT-EAP")) return AUTH_WPA_EAP;
  if (has_word(list, "WPA-EAP-SHA256")) return AUTH_WPA_EAP_SHA256;
  return AUTH_OTHER;
}

// hostapd's value of `key`, or its own default when the file leaves it out.
std::string get_or(const wireless_settings &settings, const char *key, const std::string &daemon_default) {
  std::string value = get(settings, key);
  return value.empty() ? daemon_default : value;
}

// Read as hostapd reads its file: "wpa" (default 0) decides whether WPA is on
// at all; then "wpa_key_mgmt" defaults to "WPA-PSK", "wpa_pairwise" to
// "TKIP", and "rsn_pairwise" to the pairwise ciphers of "wpa_pairwise". WPA
// (bit 1) uses the "wpa_pairwise" ciphers, RSN (bit 2) the "rsn_pairwise"
// ones. Without WPA the network is WEP when a key is set, else open.
wireless_security security_of_hostapd(const wireless_settings &s) {
  wireless_security sec;
  int wpa = std::atoi(get(s, "wpa").c_str());
  if (wpa != 0) {
    sec.auth = auth_of_key_mgmt_list(get_or(s, "wpa_key_mgmt", "WPA-PSK"));
    sec.version = wpa;
    std::string wpa_pairwise = get_or(s, "wpa_pairwise", "TKIP");
    if (wpa & 1) sec.ciphers |= ciphers_of(wpa_pairwise);
    if (wpa & 2) sec.ciphers |= ciphers_of(get_or(s, "rsn_pairwise", wpa_pairwise));
    return sec;
  }
  for (const char *key : {"wep_key0", "wep_key1", "wep_key2", "wep_key3"}) {
    std::string value = get(s, key);
    if (value.empty()) continue;
    sec.auth = AUTH_WEP;
    sec.wep = wep_bits(value);
    break;
  }
  return sec;
}

// The key management in use as wpa_supplicant names it: "WPA-PSK",
// "WPA2-PSK", "WPA2-PSK-SHA256", "WPA/IEEE 802.1X/EAP", "WPA2-EAP-SHA256",
// "SAE", "FT-PSK", "FT-SAE", ... (RSN methods without a "WPA" prefix are
// WPA2's or, for SAE, WPA3's).
wireless_security security_of_status(const wireless_settings &s) {
  wireless_security sec;
  std::string mgmt = get(s, "key_mgmt");
  std::string group = get(s, "group_cipher");
  bool has_sae = mgmt.find("SAE") != std::string::npos;
  if (mgmt.rfind("WPA", 0) == 0 || mgmt.rfind("FT-", 0) == 0 || has_sae) {
    sec.version = mgmt.rfind("WPA/WPA2", 0) == 0 ? 3 : mgmt.rfind("WPA-", 0) == 0 || mgmt.rfind("WPA/", 0) == 0 ? 1 : 2;
    sec.auth = has_sae                                               ? AUTH_SAE
               : mgmt.find("PSK-SHA256") != std::string::npos       ? AUTH_WPA_PSK_SHA256
               : mgmt.find("EAP-SHA256") != std::string::npos       ? AUTH_WPA_EAP_SHA256
               : mgmt.find("PSK") != std::string::npos              ? AUTH_WPA_PSK
               : mgmt.find("EAP") != std::string::npos              ? AUTH_WPA_EAP
                                                                    : AUTH_OTHER;
    sec.ciphers = ciphers_of(get(s, "pairwise_cipher"));
  } else if (group.rfind("WEP", 0) == 0) {
    sec.auth = AUTH_WEP;
    sec.wep = std::atoi(group.c_str() + 4);
  } else if (!mgmt.empty() && mgmt != "NONE") {
    sec.auth = AUTH_OTHER;
  }
  return sec;
}

std::string cipher_list(unsigned ciphers) {
  std::string text;
  for (auto [bit, name] : {std::pair{CIPHER_TKIP, "TKIP"}, {CIPHER_AES, "AES"}, {CIPHER_GCMP, "GCMP"}})
    if (ciphers & bit) {
      if (!text.empty()) text += '/';
      text += name;
    }
  return text;
}

std::string security_text(const wireless_security &sec) {
  char text[128];
  switch (sec.auth) {
    case AUTH_OPEN: return "Open";
    case AUTH_WEP:
      if (sec.wep == 40) return "WEP-40";
      if (sec.wep == 104) return "WEP-104";
      log_warn("Unknown WEP cipher %i\n", sec.wep);
      return "WEP";
    case AUTH_WPA_PSK:
    case AUTH_WPA_EAP:
    case AUTH_WPA_PSK_SHA256:
    case AUTH_WPA_EAP_SHA256: {
      const char *format = sec.version == 1 ? "WPA-%s (%s)" : sec.version == 2 ? "WPA2-%s (%s)"
                           : sec.version == 3 ? "WPA/WPA2-%s (%s)" : nullptr;
      if (format == nullptr) {
        log_warn("Unknown WPA version %i", sec.version);
        return "Open";
      }
      const char *method = sec.auth == AUTH_WPA_PSK ? "PSK" : sec.auth == AUTH_WPA_EAP ? "EAP"
                           : sec.auth == AUTH_WPA_PSK_SHA256 ? "PSK-SHA256" : "EAP-SHA256";
      std::snprintf(text, sizeof text, format, method, cipher_list(sec.ciphers).c_str());
      return text;
    }
    // SAE is RSN's (WPA2's "wpa" bit) whatever version the file gives.
    case AUTH_SAE:
      std::snprintf(text, sizeof text, "WPA3-SAE (%s)", cipher_list(sec.ciphers).c_str());
      return text;
    case AUTH_WPA_PSK_SAE:
      std::snprintf(text, sizeof text, "WPA2-PSK/WPA3-SAE (%s)", cipher_list(sec.ciphers).c_str());
      return text;
    default:
      log_warn("Unknown auth mode %i", sec.auth);
      return "Open";
  }
}

}  // namespace

namespace {

// Reads the lines of `file` one at a time in a bounded buffer; a line longer
// than the limit is skipped whole.
wireless_settings wireless_config_parse_file(FILE *file, const std::string &ifname) {
  wireless_settings settings;
  bool in_block = false;
  char line[WIRELESS_CONFIG_LINE_MAX + 2];
  bool overlong = false;
  while (std::fgets(line, sizeof line, file) != nullptr) {
    size_t length = std::strlen(line);
    bool complete = length > 0 && line[length - 1] == '\n';
    if (overlong || (!complete && length == sizeof line - 1)) {
      overlong = !complete;  // skip up to and including the end of this line
      continue;
    }
    if (complete) line[--length] = '\0';
    std::string key, value;
    if (!split_setting(std::string(line, length), &key, &value)) continue;
    if (key == "interface" || key == "bss")
      in_block = value == ifname;
    else if (in_block)
      settings[key] = value;
  }
  return settings;
}

}  // namespace

wireless_settings wireless_config_parse(const std::string &text, const std::string &ifname) {
  FILE *file = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
  if (file == nullptr) return {};
  wireless_settings settings = wireless_config_parse_file(file, ifname);
  std::fclose(file);
  return settings;
}

bool wireless_config_read(const std::string &file_name, const std::string &ifname, wireless_settings *out) {
  std::string path = "/var/run/hostapd-" + file_name + ".conf";
  FILE *file = std::fopen(path.c_str(), "re");
  if (file == nullptr) return false;
  *out = wireless_config_parse_file(file, ifname);
  std::fclose(file);
  return true;
}

wireless_settings wireless_status_parse(const char *text) {
  wireless_settings settings;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    size_t equals = line.find('=');
    if (equals == std::string::npos || equals == 0) continue;
    settings[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return settings;
}

bool wireless_status_query(const std::string &ifname, wireless_settings *out) {
  std::string local = "/var/run/wpareq-" + ifname + "-" + std::to_string(getpid());
  std::string remotes[] = {"/var/run/wpa_supplicant-" + ifname + "/" + ifname, "/var/run/wpa_supplicant/" + ifname};
  ctrl_socket ctrl;
  bool connected = false;
  for (const std::string &remote : remotes)
    if (!connected) connected = ctrl_socket_open(&ctrl, local.c_str(), remote.c_str());
  if (!connected) return false;
  static char reply[STATUS_REPLY_MAX];
  static const char STATUS[] = "STATUS";
  ssize_t got = ctrl_socket_request(&ctrl, STATUS, sizeof STATUS - 1, reply, sizeof reply, STATUS_TIMEOUT_MS);
  ctrl_socket_close(&ctrl);
  if (got < 0) {
    log_debug("no STATUS from wpa_supplicant for %s\n", ifname.c_str());
    return false;
  }
  *out = wireless_status_parse(reply);
  return true;
}

std::string wireless_security_text(const wireless_settings &settings) {
  bool from_status = settings.count("key_mgmt") != 0 || settings.count("wpa_state") != 0;
  return security_text(from_status ? security_of_status(settings) : security_of_hostapd(settings));
}
