/*
 * Holds an integer read from or written to a 1-, 2-, 4- or 8-byte little-endian field. decode()
 * sign-extends signed fields and sets the minus sign, encode() writes the low bytes of the word,
 * and toText() prints the sign as written in the chosen radix. The comparison helpers check a
 * value against unsigned or signed bounds and refuse a value whose sign rules that comparison out.
 */
#include "TvxNumericValue.h"

#include "TvxLog.h"
#include "TvxPdbValueVisitor.h"

#include <cstdio>

namespace {
using ulong = unsigned long;
}

void TvxNumericValue::accept(TvxPdbValueVisitor &a_visitor, void *a_first, void *a_second) {
  a_visitor.visitNumeric(*this, a_first, a_second);
}

std::string TvxNumericValue::toText() const {
  char digits[32];
  if (m_sign == TVX_SIGN_MINUS) {
    auto value = static_cast<int64_t>(m_word);
    if (m_radix == 16) {
      // Minus and the magnitude, so that the text reads back as written.
      uint64_t magnitude = value < 0 ? ~m_word + 1 : m_word;
      // For a word of 0xFFFFFFFFFFFFFFE1 the magnitude is 0x1F, giving -0x1F.
      snprintf(digits, sizeof digits, "-0x%lX", static_cast<ulong>(magnitude));
      return digits;
    }
    // A minus written before a value that is not negative ("-0") stays.
    snprintf(digits, sizeof digits, value < 0 ? "%ld" : "-%ld", static_cast<long>(value));
    return digits;
  }
  // A plus written in the text is kept, so a plus with 0x1F prints as +0x1F.
  const char *sign = m_sign == TVX_SIGN_PLUS ? "+" : "";
  snprintf(digits, sizeof digits, m_radix == 16 ? "%s0x%lX" : "%s%lu", sign,
           static_cast<ulong>(m_word));
  return digits;
}

bool TvxNumericValue::encode(uint32_t a_width) {
  // The old image is dropped first, so a failed encode leaves no image.
  releaseBuffer();
  if (!validWidth(a_width)) {
    TVX_LOG_ERROR("Failed TvxNumericValue fieldsize unrecognized (%u)", a_width);
    return false;
  }
  auto buffer = std::make_unique<uint8_t[]>(a_width);
  // Least significant byte first: 0x1234 in a 2-byte field gives 34 12.
  for (uint32_t i = 0; i < a_width; ++i) buffer[i] = static_cast<uint8_t>(m_word >> (8 * i));
  setBuffer(std::move(buffer), a_width);
  return true;
}

bool TvxNumericValue::decode(const uint8_t *a_bytes, uint32_t a_length) {
  if (!validWidth(a_length)) {
    TVX_LOG_ERROR("Failed TvxNumericValue fieldSize is unrecognized (%u)", a_length);
    return false;
  }
  uint64_t word = 0;
  // Bytes are assembled least significant first, the order encode() writes them in.
  for (uint32_t i = 0; i < a_length; ++i) word |= uint64_t{a_bytes[i]} << (8 * i);
  m_sign = TVX_SIGN_NONE;
  // For a signed field whose top bit is set, the upper bytes are filled with ones: bytes FE FF in
  // a 2-byte field give 0xFFFE, extended to 0xFFFFFFFFFFFFFFFE, which is -2. An unsigned field
  // keeps 0xFFFE, and an 8-byte field needs no extension.
  if (m_unsigned == 0 && a_length < 8 && (word >> (8 * a_length - 1)) != 0)
    word |= ~uint64_t{0} << (8 * a_length);  // sign extension
  // Only a signed field is marked minus; this also covers an 8-byte field with the top bit set.
  if (m_unsigned == 0 && static_cast<int64_t>(word) < 0) m_sign = TVX_SIGN_MINUS;
  m_word = word;
  return true;
}

bool TvxNumericValue::lessEqualUnsigned(uint64_t a_rhs) const {
  if (m_sign == TVX_SIGN_MINUS) {
    TVX_LOG_DEBUG("Unsigned value %lu is <= compared with signed PDB numerical type %ld",
                  static_cast<ulong>(a_rhs), static_cast<long>(m_word));
    return false;
  }
  TVX_LOG_DEBUG("unsigned operator %lu <= uint64_t a_rhs %lu", static_cast<ulong>(m_word),
                static_cast<ulong>(a_rhs));
  return m_word <= a_rhs;
}

bool TvxNumericValue::greaterEqualUnsigned(uint64_t a_rhs) const {
  if (m_sign == TVX_SIGN_MINUS) {
    TVX_LOG_DEBUG("Unsigned value %lu is >= compared with signed PDB numerical type %ld",
                  static_cast<ulong>(a_rhs), static_cast<long>(m_word));
    return false;
  }
  TVX_LOG_DEBUG("unsigned operator %lu >= uint64_t a_rhs %lu", static_cast<ulong>(m_word),
                static_cast<ulong>(a_rhs));
  return m_word >= a_rhs;
}

bool TvxNumericValue::signedComparable() const {
  // A word with the top bit set counts as negative only when it carries a minus; without one it is
  // an unsigned value of 2^63 or more, such as 0xFFFFFFFFFFFFFFFF read from an unsigned 8-byte
  // field, which has no signed reading.
  if (static_cast<int64_t>(m_word) >= 0 || m_sign == TVX_SIGN_MINUS) return true;
  TVX_LOG_DEBUG("signed operator comparison wrap-around with %ld on %s", static_cast<long>(m_word),
                toText().c_str());
  return false;
}

bool TvxNumericValue::lessEqualSigned(int64_t a_rhs) const {
  if (!signedComparable()) return false;
  TVX_LOG_DEBUG("signed operator %ld <= int64_t a_rhs %ld", static_cast<long>(m_word),
                static_cast<long>(a_rhs));
  // The word is compared as two's complement, so a minus word of 0xFFFFFFFFFFFFFFFE counts as -2.
  return static_cast<int64_t>(m_word) <= a_rhs;
}

bool TvxNumericValue::greaterEqualSigned(int64_t a_rhs) const {
  if (!signedComparable()) return false;
  TVX_LOG_DEBUG("signed operator %ld >= int64_t a_rhs %ld", static_cast<long>(m_word),
                static_cast<long>(a_rhs));
  return static_cast<int64_t>(m_word) >= a_rhs;
}
