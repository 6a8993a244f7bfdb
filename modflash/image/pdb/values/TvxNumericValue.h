// An integer of a 1-, 2-, 4- or 8-byte field, held as a 64-bit word (two's
// complement when negative) with the sign as written (0 none, 1 minus,
// 2 plus), the radix it prints in (10 or 16) and whether the field is
// unsigned.
#pragma once

#include "TvxPrimitiveValue.h"

class TvxNumericValue : public TvxPrimitiveValue {
public:
  enum : uint32_t { TVX_SIGN_NONE = 0, TVX_SIGN_MINUS = 1, TVX_SIGN_PLUS = 2 };

  TvxNumericValue(uint64_t a_word, uint32_t a_sign, uint32_t a_radix)
      : m_word(a_word), m_sign(a_sign), m_radix(a_radix), m_unsigned(1) {}
  TvxNumericValue(uint32_t a_radix, uint32_t a_unsigned) : m_radix(a_radix), m_unsigned(a_unsigned) {}

  uint64_t word() const { return m_word; }
  uint32_t sign() const { return m_sign; }
  uint32_t radix() const { return m_radix; }
  uint32_t isUnsigned() const { return m_unsigned; }
  void setUnsigned(uint32_t a_unsigned) { m_unsigned = a_unsigned; }

  void accept(TvxPdbValueVisitor &a_visitor, void *a_first, void *a_second) override;
  uint32_t type() const override { return TVX_VALUE_NUMERIC; }
  std::string toText() const override;
  bool encode(uint32_t a_width) override;
  bool decode(const uint8_t *a_bytes, uint32_t a_length) override;

  // Comparisons with a bound; a value that cannot be compared that way
  // (a negative value against an unsigned bound, a word of 2^63 or more
  // without a minus against a signed one) satisfies none of them.
  bool lessEqualUnsigned(uint64_t a_rhs) const;
  bool greaterEqualUnsigned(uint64_t a_rhs) const;
  bool lessEqualSigned(int64_t a_rhs) const;
  bool greaterEqualSigned(int64_t a_rhs) const;

private:
  static bool validWidth(uint32_t a_width) {
    return a_width == 1 || a_width == 2 || a_width == 4 || a_width == 8;
  }
  bool signedComparable() const;

  uint64_t m_word = 0;
  uint32_t m_sign = TVX_SIGN_NONE;
  uint32_t m_radix = 10;
  uint32_t m_unsigned = 1;
};
