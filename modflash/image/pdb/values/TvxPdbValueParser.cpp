/*
 * Turns value text, or entry bytes, into typed values. parse() trims the text, sends a leading 'R'
 * to parseRaw() and otherwise reads one primitive through parsePrimitive(), which picks
 * parseString() or parseNumeric(); a comma after it turns the result into an array of further
 * primitives. The helpers share the position m_pos in the trimmed m_text and each advances it.
 * m_error is cleared when parse() or decode() starts and set on the failing path. decode() instead
 * picks a value class from the caller's field type and lets the value decode the bytes itself.
 */
#include "TvxPdbValueParser.h"

#include "TvxArrayValue.h"
#include "TvxLog.h"
#include "TvxNumericValue.h"
#include "TvxPdbText.h"
#include "TvxRawValue.h"
#include "TvxStringValue.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

bool isBlank(char a_char) { return a_char == ' ' || a_char == '\t'; }

}  // namespace

void TvxPdbValueParser::skipBlanks() {
  while (!atEnd() && isBlank(m_text[m_pos])) ++m_pos;
}

std::unique_ptr<TvxPdbValue> TvxPdbValueParser::parse(const std::string &a_text) {
  m_error.clear();
  size_t first = a_text.find_first_not_of(" \t");
  size_t last = a_text.find_last_not_of(" \t");
  // Only blanks and tabs at both ends are stripped, so "  5 " is parsed as "5"; inner blanks are
  // left for the helpers to skip.
  m_text = first == std::string::npos ? std::string() : a_text.substr(first, last - first + 1);
  m_pos = 0;
  if (m_text.empty()) {
    m_error = "Invalid, empty value";
    return nullptr;
  }
  // Only the first character is tested, so all that follows must be hex pairs: "R 0a" fails on the
  // blank.
  if (m_text[0] == 'R') return parseRaw();

  std::unique_ptr<TvxPrimitiveValue> value = parsePrimitive();
  if (!value) return nullptr;
  skipBlanks();
  if (atEnd() || m_text[m_pos] != ',') return value;  // anything else after a value is ignored

  // The first value becomes element zero, and each comma must be followed by another primitive: 1,
  // "x" gives a two-element array, while a trailing comma as in "1," fails with the zero-length
  // error.
  auto array = std::make_unique<TvxArrayValue>();
  array->add(std::move(value));
  while (!atEnd() && m_text[m_pos] == ',') {
    ++m_pos;
    skipBlanks();
    std::unique_ptr<TvxPrimitiveValue> element = parsePrimitive();
    if (!element) {
      // The element's own error is kept and this sentence is appended to it.
      m_error += " Failed to parse primitive value to array.";
      return nullptr;
    }
    array->add(std::move(element));
    skipBlanks();
  }
  return array;
}

std::unique_ptr<TvxPdbValue> TvxPdbValueParser::parseRaw() {
  std::string digits = m_text.substr(1);
  std::vector<uint8_t> bytes;
  // An odd digit count and a bad character differ only in the log; both end with the same m_error.
  if (digits.size() % 2 != 0) {
    TVX_LOG_ERROR("Raw value %s cannot be converted; not an even number of bytes", digits.c_str());
  } else if (tvxParseHexPairs(digits, bytes)) {
    auto buffer = std::make_unique<uint8_t[]>(bytes.size());
    // A bare "R" gives a raw value of zero bytes, and memcpy is skipped.
    if (!bytes.empty()) std::memcpy(buffer.get(), bytes.data(), bytes.size());
    return std::make_unique<TvxRawValue>(std::move(buffer), static_cast<uint32_t>(bytes.size()));
  } else {
    for (char c : digits)
      if (tvxHexDigit(c) < 0) {
        TVX_LOG_ERROR("Invalid character '%c' in raw value", c);
        break;
      }
  }
  m_error = "Failed to parse hex-binary value string: " + m_text;
  return nullptr;
}

std::unique_ptr<TvxPrimitiveValue> TvxPdbValueParser::parsePrimitive() {
  if (!atEnd() && m_text[m_pos] == '"') return parseString();
  return parseNumeric();
}

std::unique_ptr<TvxPrimitiveValue> TvxPdbValueParser::parseString() {
  std::string text;
  // Starts past the opening quote; on success m_pos is left just after the closing quote, so
  // parse() can look for a comma there.
  for (++m_pos; !atEnd(); ++m_pos) {
    char c = m_text[m_pos];
    if (c == '"') {
      ++m_pos;
      return std::make_unique<TvxStringValue>(std::move(text));
    }
    if (c == '\\') {
      // A backslash as the last character leaves the string unterminated.
      if (++m_pos >= m_text.size()) break;
      c = m_text[m_pos];
    }
    text += c;
  }
  m_error = "Non-terminated string, missing end quote.";
  return nullptr;
}

std::unique_ptr<TvxPrimitiveValue> TvxPdbValueParser::parseNumeric() {
  uint32_t sign = TvxNumericValue::TVX_SIGN_NONE;
  std::string signText;
  if (!atEnd() && (m_text[m_pos] == '+' || m_text[m_pos] == '-')) {
    sign = m_text[m_pos] == '-' ? TvxNumericValue::TVX_SIGN_MINUS : TvxNumericValue::TVX_SIGN_PLUS;
    signText = m_text.substr(m_pos, 1);
    ++m_pos;
  }
  // A constant needs digits, unless it is a sign on its own at the end.
  if ((atEnd() && sign == TvxNumericValue::TVX_SIGN_NONE) ||
      (!atEnd() && (isBlank(m_text[m_pos]) || m_text[m_pos] == ','))) {
    m_error = "Invalid 0 length numeric value.";
    return nullptr;
  }
  uint32_t radix = 10;
  // The prefix is taken only when a character follows the 0, so "0" alone stays decimal.
  if (m_pos + 1 < m_text.size() && m_text[m_pos] == '0' &&
      (m_text[m_pos + 1] == 'x' || m_text[m_pos + 1] == 'X')) {
    radix = 16;
    m_pos += 2;
  }
  std::string digits;
  bool nonZeroDigit = false;
  // Digits end at a blank, a comma or the end of the text, and any other character fails. Letters
  // a-f fail unless the prefix was seen, so "1F" is refused but "0x1F" gives 31.
  for (; !atEnd() && !isBlank(m_text[m_pos]) && m_text[m_pos] != ','; ++m_pos) {
    char c = m_text[m_pos];
    bool decimal = c >= '0' && c <= '9';
    bool hexLetter = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (hexLetter && radix != 16) {
      m_error = "Alphanumeric in non hexadecimal value. Prepend '0x' to hex values.";
      return nullptr;
    }
    if (!decimal && !hexLetter) {
      m_error = std::string("Invalid character '") + c + "' in numeric constant.";
      return nullptr;
    }
    digits += c;
    nonZeroDigit = nonZeroDigit || c != '0';
  }
  uint64_t word = 0;
  // errno is cleared so that only this conversion's range error is seen below.
  errno = 0;
  if (!digits.empty()) {
    // A signed constant goes through strtoll with its sign, so it must fit int64_t: "-0x1F" gives
    // -31, stored as its two's complement word, and "+9223372036854775808" sets ERANGE. Without a
    // sign, strtoull accepts values up to 2^64-1.
    if (sign != TvxNumericValue::TVX_SIGN_NONE)
      word = static_cast<uint64_t>(strtoll((signText + digits).c_str(), nullptr, static_cast<int>(radix)));
    else
      word = strtoull(digits.c_str(), nullptr, static_cast<int>(radix));
  }
  int conversionError = errno;
  // A range error is refused, as is a zero result from nonzero digits or a nonzero result from
  // all-zero digits.
  if (conversionError != 0 || (word != 0) != nonZeroDigit) {
    TVX_LOG_ERROR("Cannot convert %s%s to number, invalid (errno=%d)", signText.c_str(),
                  digits.c_str(), conversionError);
    if (conversionError != 0) TVX_LOG_ERROR("Conversion error: %s", strerror(conversionError));
    m_error = "Invalid numeric value " + digits;
    return nullptr;
  }
  // The constructor marks the value unsigned; the width comes later from the field it is encoded
  // into.
  return std::make_unique<TvxNumericValue>(word, sign, radix);
}

bool TvxPdbValueParser::decode(const uint8_t *a_bytes, uint32_t a_length,
                               const TvxPdbFieldType *a_type, std::unique_ptr<TvxPdbValue> &a_value) {
  m_error.clear();
  a_value.reset();
  uint32_t type = 0;
  uint32_t flag = 0;
  // Empty input is refused before the field type is looked at.
  if (a_length == 0) {
    m_error = "0 length binary value";
    return false;
  }
  if (a_type == nullptr || !a_type->primaryType(type, flag)) {
    m_error = "No primary PDB field type information";
    return false;
  }
  switch (type) {
    case TvxPdbValue::TVX_VALUE_RAW:
      a_value = std::make_unique<TvxRawValue>();
      // A raw value takes the bytes as they are.
      return a_value->decode(a_bytes, a_length);
    case TvxPdbValue::TVX_VALUE_NUMERIC:
      // The flag is the field's unsigned flag; radix 10 makes decoded numbers print in decimal.
      a_value = std::make_unique<TvxNumericValue>(10, flag);
      if (a_value->decode(a_bytes, a_length)) return true;
      m_error = "Unable to parse PDB numeric value";
      return false;
    case TvxPdbValue::TVX_VALUE_STRING:
      // The flag selects UTF-16LE instead of UTF-8.
      a_value = std::make_unique<TvxStringValue>(std::string(), flag);
      if (a_value->decode(a_bytes, a_length)) return true;
      m_error = "Unable to parse PDB string value";
      return false;
    case TvxPdbValue::TVX_VALUE_ARRAY: {
      uint32_t elementType = 0;
      uint32_t elementFlag = 0;
      uint32_t elementWidth = 0;
      if (!a_type->secondaryType(elementType, elementFlag, elementWidth)) {
        m_error = "No secondary PDB field type information";
        return false;
      }
      if (elementType != TvxPdbValue::TVX_VALUE_NUMERIC &&
          elementType != TvxPdbValue::TVX_VALUE_STRING) {
        m_error = "Unsupported PDB value child type of array";
        return false;
      }
      auto array = std::make_unique<TvxArrayValue>();
      // The primary flag of an array field is its declared element count, passed in with the
      // element type, flag and width.
      array->setLayout(elementType, elementFlag, elementWidth, flag);
      bool ok = array->decode(a_bytes, a_length);
      if (!ok) m_error = array->decodeError();
      // The array is handed over even when its decode failed, with the array's reason copied to
      // m_error.
      a_value = std::move(array);
      return ok;
    }
    default:
      m_error = "Unknown PDB Value Syntax type";
      return false;
  }
}
