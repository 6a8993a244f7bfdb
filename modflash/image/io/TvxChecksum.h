// Checksum of PDB headers and bodies.
//
// Bytes are assembled into 32-bit little-endian words; each complete word is
// added to a 64-bit sum (bytes of an incomplete last word do not count). The
// result folds the sum to 32 bits with end-around carry and returns the
// bitwise complement.
#pragma once

#include <cstddef>
#include <cstdint>

class TvxChecksum {
public:
  void reset() {
    m_sum = 0;
    m_counter = 0;
  }
  void addByte(uint8_t a_byte) {
    m_buffer[m_counter % 4] = a_byte;
    if (m_counter % 4 == 3) m_sum += assembled();
    ++m_counter;
  }
  void addBytes(const uint8_t *a_bytes, size_t a_count);
  void addWord(uint32_t a_word) { m_sum += a_word; }

  uint32_t result() const;
  bool matches(uint32_t a_stored) const { return a_stored == result(); }
  uint32_t counter() const { return m_counter; }

  // Checksum of a run of whole little-endian words.
  static uint32_t ofWords(const uint32_t *a_words, size_t a_count);

private:
  uint32_t assembled() const {
    return uint32_t{m_buffer[0]} | (uint32_t{m_buffer[1]} << 8) | (uint32_t{m_buffer[2]} << 16) |
           (uint32_t{m_buffer[3]} << 24);
  }

  uint64_t m_sum = 0;
  uint32_t m_counter = 0;
  uint8_t m_buffer[4] = {0, 0, 0, 0};
};
