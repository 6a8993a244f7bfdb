// Text held as UTF-8. The field holds UTF-8 bytes, or UTF-16LE code units
// when the UTF-16 flag is set; unused field bytes are 0.
#pragma once

#include "TvxPrimitiveValue.h"

class TvxStringValue : public TvxPrimitiveValue {
public:
  explicit TvxStringValue(std::string a_text = {}, uint32_t a_utf16 = 0)
      : m_text(std::move(a_text)), m_utf16(a_utf16) {}

  const std::string &text() const { return m_text; }
  uint32_t utf16() const { return m_utf16; }
  void setUtf16(uint32_t a_utf16) { m_utf16 = a_utf16; }

  void accept(TvxPdbValueVisitor &a_visitor, void *a_first, void *a_second) override;
  uint32_t type() const override { return TVX_VALUE_STRING; }
  // The text between double quotes, without escaping.
  std::string toText() const override { return "\"" + m_text + "\""; }
  bool encode(uint32_t a_width) override;
  bool decode(const uint8_t *a_bytes, uint32_t a_length) override;

private:
  std::string m_text;
  uint32_t m_utf16;
};
