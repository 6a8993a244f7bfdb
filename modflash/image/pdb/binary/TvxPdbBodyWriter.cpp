/*
 * Appends a PDB body's bytes to a caller's vector. Counting starts from the vector's size at
 * construction, so count() and begin() cover this body only. Each byte is logged to the checksum
 * trace when that trace is on.
 */
#include "TvxPdbBodyWriter.h"

#include "TvxLog.h"

#include <cstdarg>

namespace {
bool checksumTraceEnabled() {
  return (TVX_LOG_CATEGORY_CHECKSUM & static_cast<unsigned>(TvxLog::verbosity()) & 0xFFF8u) != 0;
}
}  // namespace

TvxPdbBodyWriter::TvxPdbBodyWriter(std::vector<uint8_t> &a_out)
    : m_out(a_out), m_start(a_out.size()), m_trace(checksumTraceEnabled()) {}

void TvxPdbBodyWriter::putData(const uint8_t *a_bytes, size_t a_count) {
  if (m_trace)
    for (size_t i = 0; i < a_count; ++i) traceByte("Entry add data %u", a_bytes[i]);
  // begin() points into m_out, so any later append that makes the vector reallocate invalidates a
  // pointer taken from it earlier.
  m_out.insert(m_out.end(), a_bytes, a_bytes + a_count);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void TvxPdbBodyWriter::traceByte(const char *a_format, uint8_t a_byte) {
  TvxLog::getInstance().logCategory(TVX_LOG_CATEGORY_CHECKSUM, TVX_LOG_MODULE, "CSUM", a_format,
                                    static_cast<unsigned>(a_byte));
}
#pragma GCC diagnostic pop
