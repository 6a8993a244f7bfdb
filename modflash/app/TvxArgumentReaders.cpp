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
  if (a_text.size() >= 2 && a_text[0] == '0' && (a_text[1] == 'x' || a_text[1] == 'X'))
    a_text.remove_prefix(2);
  return readDigits(a_text, 16, a_max, a_value);
}

bool tvxReadDecimal(std::string_view a_text, uint32_t a_max, uint32_t &a_value) {
  return readDigits(a_text, 10, a_max, a_value);
}

bool tvxReadHexBytes(std::string_view a_text, std::vector<uint8_t> &a_bytes) {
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
  const size_t colon = a_text.find(':');
  if (colon == std::string_view::npos) return false;
  STvxAddressRange range;
  if (!tvxReadHex(a_text.substr(0, colon), UINT32_MAX, range.start) ||
      !tvxReadHex(a_text.substr(colon + 1), UINT32_MAX, range.length))
    return false;
  a_range = range;
  return true;
}

bool tvxReadMibAddress(std::string_view a_text, STvxMibAddress &a_mib) {
  constexpr size_t TVX_MIB_WORDS = 5;
  std::string_view words[TVX_MIB_WORDS];
  size_t count = 0;
  for (; count < TVX_MIB_WORDS; ++count) {
    const size_t dash = a_text.find('-');
    words[count] = a_text.substr(0, dash);
    if (dash == std::string_view::npos) {
      ++count;
      break;
    }
    a_text.remove_prefix(dash + 1);
  }
  if (count < TVX_MIB_WORDS) return false;

  uint32_t ids[TVX_MIB_WORDS - 1];
  for (size_t i = 1; i < TVX_MIB_WORDS; ++i)
    if (!tvxReadHex(words[i], 0xFF, ids[i - 1])) return false;
  a_mib.database = std::string(words[0]);
  a_mib.classId = static_cast<uint8_t>(ids[0]);
  a_mib.groupId = static_cast<uint8_t>(ids[1]);
  a_mib.rowId = static_cast<uint8_t>(ids[2]);
  a_mib.entryId = static_cast<uint8_t>(ids[3]);
  return true;
}
