// Collects the bytes of a PDB body while it is written, with the checksum
// trace of the log (category "CSUM") when that trace is enabled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class TvxPdbBodyWriter {
public:
  explicit TvxPdbBodyWriter(std::vector<uint8_t> &a_out);

  // One byte; a_trace is the trace line format with one %u for the byte.
  void put(uint8_t a_byte, const char *a_trace) {
    if (m_trace) traceByte(a_trace, a_byte);
    m_out.push_back(a_byte);
  }
  void putData(const uint8_t *a_bytes, size_t a_count);
  // Body bytes written so far.
  size_t count() const { return m_out.size() - m_start; }
  const uint8_t *begin() const { return m_out.data() + m_start; }

private:
  static void traceByte(const char *a_format, uint8_t a_byte);

  std::vector<uint8_t> &m_out;
  size_t m_start;
  bool m_trace;
};
