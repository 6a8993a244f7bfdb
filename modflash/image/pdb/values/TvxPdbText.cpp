/*
 * Converts between text and numbers for PDB fields: strict hexadecimal and decimal parsing with
 * range limits, and hexadecimal output and input of byte data. Hex output uses a digit-pair table
 * built at compile time, and both hex parsers rely on tvxHexDigit().
 */
#include "TvxPdbText.h"

#include <cstring>

int tvxHexDigit(char a_char) {
  if (a_char >= '0' && a_char <= '9') return a_char - '0';
  if (a_char >= 'a' && a_char <= 'f') return a_char - 'a' + 10;
  if (a_char >= 'A' && a_char <= 'F') return a_char - 'A' + 10;
  return -1;
}

bool tvxParseHex32(const std::string &a_text, uint32_t &a_value) {
  size_t start = 0;
  // The prefix is only skipped when digits follow it, so "0x" alone is read as digits and fails on
  // the 'x'.
  if (a_text.size() > 2 && a_text[0] == '0' && (a_text[1] == 'x' || a_text[1] == 'X')) start = 2;
  size_t digits = a_text.size() - start;
  // At most eight digits keeps the shift below within 32 bits.
  if (digits == 0 || digits > 8) return false;
  uint32_t value = 0;
  for (size_t i = start; i < a_text.size(); ++i) {
    int digit = tvxHexDigit(a_text[i]);
    if (digit < 0) return false;
    value = (value << 4) | static_cast<uint32_t>(digit);
  }
  a_value = value;
  return true;
}

bool tvxParseDecimal(const std::string &a_text, uint32_t a_max, uint32_t &a_value) {
  // Ten digits at most keeps the 64-bit accumulator from overflowing, so 9999999999 is accumulated
  // exactly and then refused by any 32-bit a_max.
  if (a_text.empty() || a_text.size() > 10) return false;
  uint64_t value = 0;
  for (char c : a_text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > a_max) return false;
  a_value = static_cast<uint32_t>(value);
  return true;
}

namespace {

// The two digits of every byte value, looked up instead of computed.
struct TvxHexPairs {
  char text[512];
  constexpr TvxHexPairs() : text() {
    constexpr char digits[] = "0123456789ABCDEF";
    for (int value = 0; value < 256; ++value) {
      text[2 * value] = digits[value >> 4];
      text[2 * value + 1] = digits[value & 0xF];
    }
  }
};
constexpr TvxHexPairs TVX_HEX_PAIRS;

}  // namespace

void tvxAppendHex(const uint8_t *a_bytes, size_t a_count, std::string &a_out) {
  size_t at = a_out.size();
  // The output grows once and is filled in place, two characters per byte: bytes 0A FF append
  // "0AFF".
  a_out.resize(at + 2 * a_count);
  char *out = a_out.data() + at;
  for (const uint8_t *byte = a_bytes; byte != a_bytes + a_count; ++byte, out += 2)
    std::memcpy(out, TVX_HEX_PAIRS.text + 2 * *byte, 2);
}

bool tvxParseHexPairs(const std::string &a_text, std::vector<uint8_t> &a_bytes) {
  if (a_text.size() % 2 != 0) return false;
  std::vector<uint8_t> bytes(a_text.size() / 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    int high = tvxHexDigit(a_text[2 * i]);
    int low = tvxHexDigit(a_text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    bytes[i] = static_cast<uint8_t>((high << 4) | low);
  }
  // a_bytes is replaced only on success; empty text gives an empty vector and true.
  a_bytes = std::move(bytes);
  return true;
}
