/*
 * Text helpers that the simulated module's command handlers share: strict hex parsing, splitting a
 * line into words, and turning bytes into hex dumps or escaped text for answers.
 */
#include "TvxSimText.h"

#include <cctype>
#include <cstdio>
#include <sstream>

namespace tvxsim {

std::optional<uint32_t> parseHex(const std::string &a_text, size_t a_maxDigits) {
  // The eight-digit cap keeps the shifted value within 32 bits; empty or over-long text gives
  // nullopt rather than 0, so a caller passing a_maxDigits 2 refuses "100".
  if (a_text.empty() || a_text.size() > a_maxDigits || a_text.size() > 8) return std::nullopt;
  uint32_t value = 0;
  for (char c : a_text) {
    if (!isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    // Each digit shifts in four bits: "1F" gives 0x1, then (0x1 << 4) | 0xF = 0x1F.
    value = (value << 4) | static_cast<uint32_t>(isdigit(static_cast<unsigned char>(c))
                                                     ? c - '0'
                                                     : tolower(static_cast<unsigned char>(c)) - 'a' + 10);
  }
  return value;
}

std::vector<std::string> tokens(const std::string &a_line) {
  std::vector<std::string> result;
  std::istringstream in(a_line);
  std::string token;
  while (in >> token) result.push_back(token);
  return result;
}

std::string hexGroups(const uint8_t *a_bytes, size_t a_count) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(a_count * 3);
  for (size_t i = 0; i < a_count; ++i) {
    // The high nibble comes first, so 0xAB becomes "AB "; the last byte also gets a trailing
    // blank.
    text += digits[a_bytes[i] >> 4];
    text += digits[a_bytes[i] & 0x0F];
    text += ' ';
  }
  return text;
}

std::string escape(const std::string &a_text) {
  std::string out;
  // c is unsigned, so bytes above 0x7E fall into the \xHH branch instead of being compared as
  // negative values.
  for (unsigned char c : a_text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c > 0x7E) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace tvxsim
