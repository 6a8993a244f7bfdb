/*
 * Turns typed text into values: unsigned numbers in hex or decimal, bytes from hex pairs, and
 * "start:length" ranges. Hex and decimal share one digit loop, ranges reuse the hex reader, and
 * each reader leaves its output untouched on failure.
 */
#include "TvxArgumentReaders.h"

#include <utility>

namespace {

int hexDigit(char a_char) {
  if (a_char >= '0' && a_char <= '9') return a_char - '0';
  if (a_char >= 'a' && a_char <= 'f') return a_char - 'a' + 10;
  if (a_char >= 'A' && a_char <= 'F') return a_char - 'A' + 10;
  return -1;
}

// Accumulates digits of the given base; false on a foreign character, an
// empty text or a value above a_max.
bool readDigits(std::string_view a_text, uint32_t a_base, uint32_t a_max, uint32_t &a_value) {
  if (a_text.empty()) return false;
  // The value is kept in 64 bits and checked against a_max after every digit, so hex "100000000"
  // reaches 2^32, fails against UINT32_MAX, and cannot wrap.
  uint64_t value = 0;
  for (char c : a_text) {
    const int digit = hexDigit(c);
    if (digit < 0 || static_cast<uint32_t>(digit) >= a_base) return false;
    value = value * a_base + static_cast<uint64_t>(digit);
    if (value > a_max) return false;
  }
  a_value = static_cast<uint32_t>(value);
  return true;
}

}  // namespace

bool tvxReadHex(std::string_view a_text, uint32_t a_max, uint32_t &a_value) {
  // A bare "0x" leaves empty text, which fails.
  if (a_text.size() >= 2 && a_text[0] == '0' && (a_text[1] == 'x' || a_text[1] == 'X'))
    a_text.remove_prefix(2);
  return readDigits(a_text, 16, a_max, a_value);
}

bool tvxReadDecimal(std::string_view a_text, uint32_t a_max, uint32_t &a_value) {
  return readDigits(a_text, 10, a_max, a_value);
}

bool tvxReadHexBytes(std::string_view a_text, std::vector<uint8_t> &a_bytes) {
  // Odd lengths fail; "0aF3" yields {0x0a, 0xf3}.
  if (a_text.size() % 2 != 0) return false;
  std::vector<uint8_t> bytes;
  bytes.reserve(a_text.size() / 2);
  for (size_t i = 0; i < a_text.size(); i += 2) {
    const int high = hexDigit(a_text[i]);
    const int low = hexDigit(a_text[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  a_bytes = std::move(bytes);
  return true;
}

bool tvxReadRange(std::string_view a_text, STvxAddressRange &a_range) {
  // The first colon splits, so "10:20:30" fails, as "20:30" is not hex.
  const size_t colon = a_text.find(':');
  if (colon == std::string_view::npos) return false;
  STvxAddressRange range;
  if (!tvxReadHex(a_text.substr(0, colon), UINT32_MAX, range.start) ||
      !tvxReadHex(a_text.substr(colon + 1), UINT32_MAX, range.length))
    return false;
  a_range = range;
  return true;
}
