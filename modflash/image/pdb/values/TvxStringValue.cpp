/*
 * Moves a string value between its UTF-8 text and a fixed-width field. encode() converts the text
 * to UTF-16LE when the flag is set, checks that the result fits and pads the rest with zero bytes.
 * decode() reads up to the first NUL byte or NUL code unit and converts back to UTF-8.
 */
#include "TvxStringValue.h"

#include "TvxLog.h"
#include "TvxPdbValueVisitor.h"
#include "TvxUtf16.h"

#include <cstring>
#include <vector>

void TvxStringValue::accept(TvxPdbValueVisitor &a_visitor, void *a_first, void *a_second) {
  a_visitor.visitString(*this, a_first, a_second);
}

bool TvxStringValue::encode(uint32_t a_width) {
  releaseBuffer();
  // The UTF-8 bytes are the image unless the UTF-16 flag replaces them.
  std::vector<uint8_t> bytes(m_text.begin(), m_text.end());
  if (m_utf16 != 0) {
    if (!tvxUtf8ToUtf16Le(m_text, bytes)) {
      TVX_LOG_ERROR("TvxStringValue not converted to UTF16 (len=%u)",
                    static_cast<unsigned>(m_text.size()));
      return false;
    }
  }
  // No room is kept for a terminator: "ab" fits a 2-byte UTF-8 field exactly, and decode() then
  // takes the whole field.
  if (bytes.size() > a_width) {
    TVX_LOG_ERROR("TvxStringValue validated buffer size (%u) < available size (%u)", a_width,
                  static_cast<unsigned>(bytes.size()));
    return false;
  }
  if (m_utf16 != 0)
    TVX_LOG_DEBUG("TvxStringValue converted to UTF16 len=%u m_size=%u",
                  static_cast<unsigned>(bytes.size()), a_width);
  // In UTF-8, "ab" in a 4-byte field gives 61 62 00 00.
  auto buffer = std::make_unique<uint8_t[]>(a_width);  // zero-filled
  if (!bytes.empty()) std::memcpy(buffer.get(), bytes.data(), bytes.size());
  setBuffer(std::move(buffer), a_width);
  return true;
}

bool TvxStringValue::decode(const uint8_t *a_bytes, uint32_t a_length) {
  if (m_utf16 == 0) {
    // Up to the first NUL; a field without one is taken whole.
    const void *nul = std::memchr(a_bytes, 0, a_length);
    size_t count = nul ? static_cast<size_t>(static_cast<const uint8_t *>(nul) - a_bytes) : a_length;
    m_text.assign(reinterpret_cast<const char *>(a_bytes), count);
    return true;
  }
  // Code units up to the first NUL unit (the rest of the field is padding).
  uint32_t units = a_length / 2;
  uint32_t used = 0;
  while (used < units && (a_bytes[2 * used] != 0 || a_bytes[2 * used + 1] != 0)) ++used;
  std::string text;
  if (!tvxUtf16LeToUtf8(a_bytes, 2 * used, text)) {
    TVX_LOG_ERROR("Unable to convert %u bytes of UTF16LE back to UTF8", 2 * used);
    return false;
  }
  m_text = std::move(text);
  TVX_LOG_DEBUG("%u bytes of original UTF8 string recovered", static_cast<unsigned>(m_text.size()));
  return true;
}
