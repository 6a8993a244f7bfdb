/*
 * Raw bytes, copied in unchanged and printed as "R" followed by upper-case hex pairs.
 */
#include "TvxRawValue.h"

#include "TvxPdbText.h"
#include "TvxPdbValueVisitor.h"

#include <cstring>

void TvxRawValue::accept(TvxPdbValueVisitor &a_visitor, void *a_first, void *a_second) {
  a_visitor.visitRaw(*this, a_first, a_second);
}

std::string TvxRawValue::toText() const {
  std::string text = "R";
  // A raw value with no buffer prints as "R" alone.
  if (m_buffer) tvxAppendHex(m_buffer.get(), m_size, text);
  return text;
}

bool TvxRawValue::decode(const uint8_t *a_bytes, uint32_t a_length) {
  auto copy = std::make_unique<uint8_t[]>(a_length);
  // Zero length still gets a buffer; only memcpy is skipped.
  if (a_length != 0) std::memcpy(copy.get(), a_bytes, a_length);
  setBuffer(std::move(copy), a_length);
  return true;
}
