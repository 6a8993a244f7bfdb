/*
 * Forwards byte reads to the wrapped std::istream, turns end of stream into -1, and keeps in
 * m_lastCount how many bytes the last get or read delivered.
 */
#include "TvxWrappedDataProvider.h"

int TvxWrappedDataProvider::peek() {
  if (!m_stream.good()) return -1;
  std::istream::int_type c = m_stream.peek();
  if (c == std::istream::traits_type::eof()) return -1;
  return static_cast<unsigned char>(c);
}

int TvxWrappedDataProvider::get() {
  uint8_t byte = 0;
  return get(byte) ? byte : -1;
}

bool TvxWrappedDataProvider::get(uint8_t &a_byte) {
  // Cleared first, so a get that fails reports a count of zero.
  m_lastCount = 0;
  if (!m_stream.good()) return false;
  char c = 0;
  if (!m_stream.get(c)) return false;
  a_byte = static_cast<uint8_t>(c);
  m_lastCount = 1;
  return true;
}

size_t TvxWrappedDataProvider::read(uint8_t *a_buffer, size_t a_count) {
  m_lastCount = 0;
  if (a_count == 0) return 0;
  if (!m_stream.good()) return 0;
  m_stream.read(reinterpret_cast<char *>(a_buffer), static_cast<std::streamsize>(a_count));
  // A short read sets the stream's eof and fail bits, so good() is false from then on.
  m_lastCount = static_cast<size_t>(m_stream.gcount());
  return m_lastCount;
}
