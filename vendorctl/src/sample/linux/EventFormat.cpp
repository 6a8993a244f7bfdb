#include "EventFormat.h"

#include <array>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <endian.h>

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

char *EncodeBase64(const uint8_t *a_data, size_t a_length, char *a_out) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // The two digits of every 12 bits: a group of 3 bytes takes two lookups.
  static const auto kPairs = [] {
    std::array<std::array<char, 2>, 4096> pairs{};
    for (size_t i = 0; i < pairs.size(); ++i) pairs[i] = {kDigits[i >> 6], kDigits[i & 63]};
    return pairs;
  }();
  char *out = a_out;
  size_t i = 0;
  // Two groups per step from one 8-byte load, while 8 bytes can be read.
  for (; i + 8 <= a_length; i += 6, out += 8) {
    uint64_t v;
    memcpy(&v, a_data + i, sizeof v);
    v = be64toh(v);
    memcpy(out, kPairs[v >> 52].data(), 2);
    memcpy(out + 2, kPairs[(v >> 40) & 4095].data(), 2);
    memcpy(out + 4, kPairs[(v >> 28) & 4095].data(), 2);
    memcpy(out + 6, kPairs[(v >> 16) & 4095].data(), 2);
  }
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
    out += 4;
  }
  return out;
}

long long WallClockMs() {
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return 0;
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
