#include "TvxLookup3.h"

namespace {

inline uint32_t rot(uint32_t a_x, int a_k) { return (a_x << a_k) | (a_x >> (32 - a_k)); }

inline void mix(uint32_t &a, uint32_t &b, uint32_t &c) {
  a -= c; a ^= rot(c, 4);  c += b;
  b -= a; b ^= rot(a, 6);  a += c;
  c -= b; c ^= rot(b, 8);  b += a;
  a -= c; a ^= rot(c, 16); c += b;
  b -= a; b ^= rot(a, 19); a += c;
  c -= b; c ^= rot(b, 4);  b += a;
}

inline void finalMix(uint32_t &a, uint32_t &b, uint32_t &c) {
  c ^= b; c -= rot(b, 14);
  a ^= c; a -= rot(c, 11);
  b ^= a; b -= rot(a, 25);
  c ^= b; c -= rot(b, 16);
  a ^= c; a -= rot(c, 4);
  b ^= a; b -= rot(a, 14);
  c ^= b; c -= rot(b, 24);
}

// Adds up to 12 bytes to the state as little-endian words, as hashlittle
// does byte by byte.
void addBlock(const uint8_t *a_bytes, size_t a_count, uint32_t &a, uint32_t &b, uint32_t &c) {
  uint32_t *words[3] = {&a, &b, &c};
  for (size_t i = 0; i < a_count; ++i) *words[i / 4] += uint32_t{a_bytes[i]} << (8 * (i % 4));
}

}  // namespace

TvxLookup3::TvxLookup3(uint32_t a_length, uint32_t a_initialValue) : m_length(a_length) {
  m_a = m_b = m_c = 0xDEADBEEFu + a_length + a_initialValue;
}

void TvxLookup3::mixBlock() {
  addBlock(m_block, sizeof m_block, m_a, m_b, m_c);
  mix(m_a, m_b, m_c);
  m_blockFill = 0;
}

// A full block is mixed only once more bytes follow: the last block, full
// or not, goes through the final mix instead.
bool TvxLookup3::update(const uint8_t *a_bytes, size_t a_count) {
  if (a_count > m_length - m_fed) return false;
  for (size_t i = 0; i < a_count; ++i) {
    if (m_blockFill == sizeof m_block) mixBlock();
    m_block[m_blockFill++] = a_bytes[i];
  }
  m_fed += static_cast<uint32_t>(a_count);
  return true;
}

uint32_t TvxLookup3::value() const {
  if (m_blockFill == 0) return m_c;  // zero-length input
  uint32_t a = m_a, b = m_b, c = m_c;
  addBlock(m_block, m_blockFill, a, b, c);
  finalMix(a, b, c);
  return c;
}

uint32_t TvxLookup3::hashLittle(const uint8_t *a_bytes, size_t a_count, uint32_t a_initialValue) {
  TvxLookup3 hash(static_cast<uint32_t>(a_count), a_initialValue);
  hash.update(a_bytes, a_count);
  return hash.value();
}
