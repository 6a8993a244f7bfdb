#include "EventFormat.h"

#include <array>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <ctime>

std::string FormatSnr(int a_eighthsDb) {
  long hundredths = std::lround(a_eighthsDb * 12.5);  // exact: x / 8 * 100
  char text[32];
  snprintf(text, sizeof text, "%s%ld.%02ld", hundredths < 0 ? "-" : "", std::labs(hundredths) / 100,
           std::labs(hundredths) % 100);
  return text;
}

namespace {

std::string formatMac(const uint8_t *a_mac, const char *a_byte, const char *a_separator) {
  std::string out;
  char text[4];
  for (int i = 0; i < 6; ++i) {
    if (i > 0) out += a_separator;
    snprintf(text, sizeof text, a_byte, a_mac[i]);
    out += text;
  }
  return out;
}

}  // namespace

std::string FormatMacColonLower(const TvxMacAddress &a_mac) { return formatMac(a_mac.data(), "%02x", ":"); }
std::string FormatMacPlainLower(const TvxMacAddress &a_mac) { return formatMac(a_mac.data(), "%02x", ""); }
std::string FormatMacColonUpper(const uint8_t *a_mac) { return formatMac(a_mac, "%02X", ":"); }

void AppendBase64(const uint8_t *a_data, size_t a_length, std::string &a_out) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Two digits per 12 bits, looked up at once.
  static const auto kPairs = [] {
    std::array<std::array<char, 2>, 4096> pairs{};
    for (size_t i = 0; i < pairs.size(); ++i) pairs[i] = {kDigits[i >> 6], kDigits[i & 63]};
    return pairs;
  }();
  size_t at = a_out.size();
  a_out.resize(at + (a_length + 2) / 3 * 4);
  char *out = &a_out[at];
  size_t i = 0;
  for (; i + 3 <= a_length; i += 3, out += 4) {
    uint32_t v = a_data[i] << 16 | a_data[i + 1] << 8 | a_data[i + 2];
    memcpy(out, kPairs[v >> 12].data(), 2);
    memcpy(out + 2, kPairs[v & 4095].data(), 2);
  }
  if (i < a_length) {
    uint32_t v = a_data[i] << 16 | (i + 1 < a_length ? a_data[i + 1] << 8 : 0);
    out[0] = kDigits[v >> 18];
    out[1] = kDigits[(v >> 12) & 63];
    out[2] = i + 1 < a_length ? kDigits[(v >> 6) & 63] : '=';
    out[3] = '=';
  }
}

long long WallClockMs() {
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return 0;
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
