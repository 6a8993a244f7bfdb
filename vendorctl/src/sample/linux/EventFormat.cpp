#include "EventFormat.h"

#include <array>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <endian.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

namespace {

const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

#if defined(__x86_64__)
// 12 bytes to 16 digits a step with SSSE3 while 16 bytes can be loaded; the
// bytes done. Each 32-bit lane takes 3 bytes (b a c b after the shuffle);
// two multiplies move the four 6-bit values to the lane's four bytes; a
// digit is its value plus an offset that depends on its range only (A-Z,
// a-z, 0-9, +, /), looked up by a shuffle.
__attribute__((target("ssse3"))) size_t encodeBase64Ssse3(const uint8_t *a_data, size_t a_length, char *a_out) {
  const __m128i order = _mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  const __m128i offsets = _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                        '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  size_t done = 0;
  for (; done + 16 <= a_length; done += 12, a_out += 16) {
    __m128i in = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(a_data + done)), order);
    const __m128i high = _mm_mulhi_epu16(_mm_and_si128(in, _mm_set1_epi32(0x0fc0fc00)), _mm_set1_epi32(0x04000040));
    const __m128i low = _mm_mullo_epi16(_mm_and_si128(in, _mm_set1_epi32(0x003f03f0)), _mm_set1_epi32(0x01000010));
    const __m128i values = _mm_or_si128(high, low);
    // Range: 1-10 for 0-9, 11 for +, 12 for /, 13 for A-Z, 0 for a-z.
    __m128i range = _mm_subs_epu8(values, _mm_set1_epi8(51));
    range = _mm_or_si128(range, _mm_and_si128(_mm_cmpgt_epi8(_mm_set1_epi8(26), values), _mm_set1_epi8(13)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(a_out), _mm_add_epi8(values, _mm_shuffle_epi8(offsets, range)));
  }
  return done;
}

// Static initialisers may run before the one that reads the CPU's features.
const bool kSsse3 = (__builtin_cpu_init(), __builtin_cpu_supports("ssse3"));
#endif

}  // namespace

char *EncodeBase64(const uint8_t *a_data, size_t a_length, char *a_out) {
  // The two digits of every 12 bits: a group of 3 bytes takes two lookups.
  static const auto kPairs = [] {
    std::array<std::array<char, 2>, 4096> pairs{};
    for (size_t i = 0; i < pairs.size(); ++i) pairs[i] = {kDigits[i >> 6], kDigits[i & 63]};
    return pairs;
  }();
  char *out = a_out;
  size_t i = 0;
#if defined(__x86_64__)
  if (kSsse3) {
    i = encodeBase64Ssse3(a_data, a_length, out);
    out += i / 3 * 4;
  }
#endif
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
