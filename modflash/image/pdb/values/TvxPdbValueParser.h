// Text syntax of PDB values, and decoding of entry bytes by field type.
//
// Text syntax (blanks and tabs around the text are ignored):
//   R0aFF            raw bytes, hexadecimal digit pairs after "R"
//   "a\"b"           a string; a backslash takes the next character as is
//   -5  +7  0x1F     a numeric constant: optional sign, decimal digits, or
//                    hexadecimal digits after "0x"
//   1, 2, "x"        an array: strings and numerics separated by commas
#pragma once

#include "TvxPdbFieldType.h"
#include "TvxPdbValue.h"

#include <memory>
#include <string>

class TvxPrimitiveValue;

class TvxPdbValueParser {
public:
  // A new value, or nullptr with error() telling why.
  std::unique_ptr<TvxPdbValue> parse(const std::string &a_text);
  // Decodes entry bytes as the field type describes. A value that was
  // created before the decode failed is still handed over in a_value.
  bool decode(const uint8_t *a_bytes, uint32_t a_length, const TvxPdbFieldType *a_type,
              std::unique_ptr<TvxPdbValue> &a_value);

  // Empty after success.
  const std::string &error() const { return m_error; }

private:
  std::unique_ptr<TvxPdbValue> parseRaw();
  std::unique_ptr<TvxPrimitiveValue> parsePrimitive();
  std::unique_ptr<TvxPrimitiveValue> parseString();
  std::unique_ptr<TvxPrimitiveValue> parseNumeric();
  void skipBlanks();
  bool atEnd() const { return m_pos >= m_text.size(); }

  std::string m_error;
  std::string m_text;
  uint32_t m_pos = 0;
};
