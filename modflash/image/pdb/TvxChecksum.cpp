/*
 * Adds little-endian 32-bit words into a wide sum and returns the complement of the folded sum.
 * addBytes aligns on the counter so that whole words can be added directly.
 */
#include "TvxChecksum.h"

void TvxChecksum::addBytes(const uint8_t *a_bytes, size_t a_count) {
  size_t i = 0;
  while (i < a_count && m_counter % 4 != 0) addByte(a_bytes[i++]);
  for (; i + 4 <= a_count; i += 4) {
    m_sum += uint32_t{a_bytes[i]} | (uint32_t{a_bytes[i + 1]} << 8) |
             (uint32_t{a_bytes[i + 2]} << 16) | (uint32_t{a_bytes[i + 3]} << 24);
    m_counter += 4;
  }
  while (i < a_count) addByte(a_bytes[i++]);
}

uint32_t TvxChecksum::result() const {
  uint64_t folded = m_sum;
  while (folded >> 32) folded = (folded & 0xFFFFFFFFu) + (folded >> 32);
  return ~static_cast<uint32_t>(folded);
}

uint32_t TvxChecksum::ofWords(const uint32_t *a_words, size_t a_count) {
  TvxChecksum sum;
  for (size_t i = 0; i < a_count; ++i) sum.addWord(a_words[i]);
  return sum.result();
}
