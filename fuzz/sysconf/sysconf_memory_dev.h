// A configuration store partition in memory, for the fuzz target and its
// seed generator: reads stop at its end, writes past it fail, and an erase
// size of 0 lets every write through.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "flash.h"

struct memory_dev : flash_dev {
  std::vector<uint8_t> bytes;
};

inline ssize_t memory_read(flash_dev *dev, uint64_t offset, void *buffer, size_t length) {
  memory_dev *memory = static_cast<memory_dev *>(dev);
  if (offset >= memory->bytes.size()) return 0;
  size_t n = std::min(length, size_t(memory->bytes.size() - offset));
  std::memcpy(buffer, memory->bytes.data() + offset, n);
  return ssize_t(n);
}
inline bool memory_write(flash_dev *dev, uint64_t offset, const void *buffer, size_t length) {
  memory_dev *memory = static_cast<memory_dev *>(dev);
  if (offset + length > memory->bytes.size()) return false;
  std::memcpy(memory->bytes.data() + offset, buffer, length);
  return true;
}
inline bool memory_sync(flash_dev *) { return true; }
inline void memory_close(flash_dev *dev) { delete static_cast<memory_dev *>(dev); }
inline const flash_dev_ops MEMORY_OPS = {memory_read, memory_write, memory_sync, memory_close, nullptr};

// The device (handed to flash_attach, which owns it from then on).
inline memory_dev *memory_new(std::vector<uint8_t> bytes) {
  memory_dev *dev = new memory_dev;
  dev->ops = &MEMORY_OPS;
  dev->size = bytes.size();
  dev->erase_size = 0;
  dev->bytes = std::move(bytes);
  return dev;
}
