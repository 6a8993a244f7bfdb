// Bob Jenkins' lookup3 hashlittle (public domain algorithm), fed in pieces.
// The total length is announced up front, as hashlittle mixes it into the
// initial state (0xDEADBEEF + length + initial value); the result equals
// hashlittle(all bytes, length, initial value) once exactly that many bytes
// have been fed.
#pragma once

#include <cstddef>
#include <cstdint>

class TvxLookup3 {
public:
  TvxLookup3(uint32_t a_length, uint32_t a_initialValue);

  // Feeds bytes; bytes beyond the announced length are refused (false).
  bool update(const uint8_t *a_bytes, size_t a_count);
  // True once exactly the announced length has been fed.
  bool complete() const { return m_fed == m_length; }
  // The hash (meaningful when complete).
  uint32_t value() const;

  // hashlittle over one buffer.
  static uint32_t hashLittle(const uint8_t *a_bytes, size_t a_count, uint32_t a_initialValue);

private:
  void mixBlock();

  uint32_t m_a, m_b, m_c;
  uint32_t m_length;
  uint32_t m_fed = 0;
  uint8_t m_block[12] = {};
  size_t m_blockFill = 0;
};
