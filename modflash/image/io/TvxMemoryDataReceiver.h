// Receiver that appends every block to a memory buffer, up to a limit.
#pragma once

#include "TvxDataReceiver.h"

#include <vector>

class TvxMemoryDataReceiver : public TvxDataReceiver {
public:
  explicit TvxMemoryDataReceiver(size_t a_limit = SIZE_MAX) : m_limit(a_limit) {}

  bool write(const uint8_t *a_block, size_t a_size) override {
    if (a_size > m_limit - m_data.size()) return false;
    m_data.insert(m_data.end(), a_block, a_block + a_size);
    return true;
  }
  const std::vector<uint8_t> &data() const { return m_data; }

private:
  size_t m_limit;
  std::vector<uint8_t> m_data;
};
