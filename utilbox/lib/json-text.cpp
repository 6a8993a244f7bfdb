#include "json-text.h"

#include <cstddef>
#include <cstdint>

namespace {

bool continuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

// Length of the well-formed UTF-8 sequence at the start of `text`, or 0 (also
// for a NUL byte, which no text holds). The
// bounds on the second byte refuse overlong forms, UTF-16 surrogates and code
// points above U+10FFFF, as jansson does.
size_t utf8_sequence(std::string_view text) {
  const uint8_t first = static_cast<uint8_t>(text[0]);
  if (first == 0) return 0;
  if (first < 0x80) return 1;
  size_t length;
  uint8_t low = 0x80, high = 0xBF;
  if (first >= 0xC2 && first <= 0xDF) {
    length = 2;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3;
    if (first == 0xE0) low = 0xA0;
    if (first == 0xED) high = 0x9F;
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4;
    if (first == 0xF0) low = 0x90;
    if (first == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  const uint8_t second = static_cast<uint8_t>(text[1]);
  if (second < low || second > high) return 0;
  for (size_t i = 2; i < length; i++)
    if (!continuation(static_cast<uint8_t>(text[i]))) return 0;
  return length;
}

}  // namespace

std::string json_text_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  while (!bytes.empty()) {
    size_t length = utf8_sequence(bytes);
    if (length == 0) {
      text += '?';
      length = 1;
    } else {
      text.append(bytes.data(), length);
    }
    bytes.remove_prefix(length);
  }
  return text;
}

json_t *json_text_new(std::string_view bytes) {
  // Most text is UTF-8 already: jansson takes it as it is (NUL bytes too).
  if (bytes.find('\0') == std::string_view::npos)
    if (json_t *value = json_stringn(bytes.data(), bytes.size())) return value;
  std::string text = json_text_utf8(bytes);
  return json_stringn(text.data(), text.size());
}
