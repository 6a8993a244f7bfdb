// Provider over a borrowed memory buffer; it never reads past the given size.
#pragma once

#include "TvxDataProvider.h"

#include <cstring>
#include <vector>

class TvxMemoryDataProvider : public TvxDataProvider {
public:
  TvxMemoryDataProvider(const uint8_t *a_data, size_t a_size) : m_data(a_data), m_size(a_size) {}
  explicit TvxMemoryDataProvider(const std::vector<uint8_t> &a_data)
      : TvxMemoryDataProvider(a_data.data(), a_data.size()) {}

  // Like a stream, the provider stops being good once a get or read ran
  // short at the end.
  bool good() const override { return !m_failed; }
  int peek() override { return m_pos < m_size ? m_data[m_pos] : -1; }
  int get() override {
    uint8_t byte = 0;
    return get(byte) ? byte : -1;
  }
  bool get(uint8_t &a_byte) override {
    if (m_pos >= m_size) {
      m_failed = true;
      m_lastCount = 0;
      return false;
    }
    a_byte = m_data[m_pos++];
    m_lastCount = 1;
    return true;
  }
  size_t read(uint8_t *a_buffer, size_t a_count) override {
    size_t available = m_size - m_pos;
    m_lastCount = a_count < available ? a_count : available;
    if (m_lastCount < a_count) m_failed = true;
    if (m_lastCount != 0) std::memcpy(a_buffer, m_data + m_pos, m_lastCount);
    m_pos += m_lastCount;
    return m_lastCount;
  }
  size_t lastCount() const override { return m_lastCount; }
  // Bytes consumed so far.
  size_t position() const { return m_pos; }
  // The whole buffer; position() of its bytes are consumed.
  const uint8_t *bytes() const { return m_data; }

private:
  const uint8_t *m_data;
  size_t m_size;
  size_t m_pos = 0;
  size_t m_lastCount = 0;
  bool m_failed = false;
};
