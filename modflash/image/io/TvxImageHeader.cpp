/*
 * Reads the header words as little-endian from a provider and counts how many were filled, so that
 * isErased refuses a partially read header. toBytes writes the words back in the same byte order.
 */
#include "TvxImageHeader.h"

#include "TvxDataProvider.h"
#include "TvxLog.h"

bool TvxImageHeader::deserialize(TvxDataProvider &a_provider) {
  // Reset first, so a read that fails partway leaves m_filled at the number of words actually
  // read.
  m_filled = 0;
  for (uint32_t &word : m_words) {
    uint8_t bytes[4];
    if (a_provider.read(bytes, sizeof bytes) != sizeof bytes) return false;
    word = uint32_t{bytes[0]} | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) |
           (uint32_t{bytes[3]} << 24);
    ++m_filled;
  }
  return true;
}

bool TvxImageHeader::isErased() const {
  if (m_filled != m_words.size()) {
    TVX_LOG_ERROR("Cannot check erased on non-deserialized header");
    return false;
  }
  // Erased means every word is all ones.
  for (uint32_t word : m_words)
    if (word != 0xFFFFFFFFu) return false;
  return true;
}

// Writes four bytes per word, so a_out must have room for all of them.
void TvxImageHeader::toBytes(uint8_t *a_out) const {
  for (uint32_t word : m_words) {
    *a_out++ = static_cast<uint8_t>(word);
    *a_out++ = static_cast<uint8_t>(word >> 8);
    *a_out++ = static_cast<uint8_t>(word >> 16);
    *a_out++ = static_cast<uint8_t>(word >> 24);
  }
}
