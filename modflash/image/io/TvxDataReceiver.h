// A consumer of blocks: for example a flash section that writes each block
// and verifies it by reading it back.
#pragma once

#include <cstddef>
#include <cstdint>

class TvxDataReceiver {
public:
  virtual ~TvxDataReceiver() = default;
  // Consumes one block; false when it could not be taken.
  virtual bool write(const uint8_t *a_block, size_t a_size) = 0;
};
