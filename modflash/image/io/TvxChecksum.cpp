/*
 * Gives TvxChecksum its bulk path and its result: addBytes feeds bytes one at a time until the
 * word position is aligned, sums the whole words directly, and then buffers the tail, so the sum
 * matches byte-by-byte feeding.
 */
#include "TvxChecksum.h"

#include <bit>
#include <cstring>

namespace {

uint32_t littleEndianWord(const uint8_t *a_bytes) {
  if constexpr (std::endian::native == std::endian::little) {
    uint32_t word;
    std::memcpy(&word, a_bytes, sizeof word);
    return word;
  } else {
    return uint32_t{a_bytes[0]} | (uint32_t{a_bytes[1]} << 8) | (uint32_t{a_bytes[2]} << 16) |
           (uint32_t{a_bytes[3]} << 24);
  }
}

}  // namespace

void TvxChecksum::addBytes(const uint8_t *a_bytes, size_t a_count) {
  size_t i = 0;
  while (i < a_count && m_counter % 4 != 0) addByte(a_bytes[i++]);
  // Whole words straight from the bytes.
  size_t words = (a_count - i) / 4;
  uint64_t sum = 0;
  for (size_t w = 0; w < words; ++w, i += 4) sum += littleEndianWord(a_bytes + i);
  m_sum += sum;
  // The counter advances by the bytes summed, so later addByte calls keep the right position
  // within a word.
  m_counter += static_cast<uint32_t>(words * 4);
  while (i < a_count) addByte(a_bytes[i++]);
}

uint32_t TvxChecksum::result() const {
  uint64_t folded = m_sum;
  while (folded >> 32) folded = (folded & 0xFFFFFFFFu) + (folded >> 32);
  return ~static_cast<uint32_t>(folded);
}

// addWord does not move the counter, so this checksum applies only to whole words.
uint32_t TvxChecksum::ofWords(const uint32_t *a_words, size_t a_count) {
  TvxChecksum sum;
  for (size_t i = 0; i < a_count; ++i) sum.addWord(a_words[i]);
  return sum.result();
}
