/*
 * Models NOR flash in memory behind the flash_dev ops tables, in two forms. Both forms share the
 * read, the range check, the erase (fill with 0xFF) and the program (AND into the stored bytes).
 * The block form rewrites every touched erase block on each write. The character form programs in
 * place and alone supports erase. The erases, programs and writes counters record each operation,
 * and the close op deletes the object.
 */
#include "nor-flash.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

nor_flash *nor_of(flash_dev *dev) { return static_cast<nor_flash *>(dev); }

bool in_range(const nor_flash *nor, uint64_t offset, uint64_t length) {
  // Written so offset + length cannot overflow; offset equal to size with length 0 passes. With
  // size 8, offset 6 and length 3, 3 > 2 gives ENOSPC.
  if (offset <= nor->size && length <= nor->size - offset) return true;
  errno = ENOSPC;
  return false;
}

ssize_t nor_read(flash_dev *dev, uint64_t offset, void *buffer, size_t length) {
  nor_flash *nor = nor_of(dev);
  // At or past the end a read returns 0, like end of file; otherwise it is clipped to the bytes
  // left.
  if (offset >= nor->size) return 0;
  size_t n = size_t(std::min<uint64_t>(length, nor->size - offset));
  if (n > 0) std::memcpy(buffer, nor->bytes.data() + offset, n);
  return ssize_t(n);
}

void erase_range(nor_flash *nor, uint64_t offset, uint64_t length) {
  std::fill(nor->bytes.begin() + offset, nor->bytes.begin() + offset + length, 0xFF);
  nor->erases++;
}

void program(nor_flash *nor, uint64_t offset, const uint8_t *data, size_t length) {
  // AND only clears bits: programming 0x0F over 0xF0 leaves 0x00.
  for (size_t i = 0; i < length; ++i) nor->bytes[offset + i] &= data[i];
  nor->programs++;
}

// mtdblock: each touched erase block is read, erased and programmed back.
bool nor_block_write(flash_dev *dev, uint64_t offset, const void *buffer, size_t length) {
  nor_flash *nor = nor_of(dev);
  if (!in_range(nor, offset, length)) return false;
  nor->writes++;
  const uint8_t *data = static_cast<const uint8_t *>(buffer);
  uint64_t end = offset + length;
  // Starts at the erase block holding offset. With erase_size 4, offset 6 and length 4: block 4
  // takes data 0–1 at bytes 6–7, then block 8 takes data 2–3 at bytes 8–9, and each block costs
  // one erase and one program.
  for (uint64_t block = offset / nor->erase_size * nor->erase_size; block < end; block += nor->erase_size) {
    std::vector<uint8_t> merged(nor->bytes.begin() + block, nor->bytes.begin() + block + nor->erase_size);
    uint64_t from = std::max(block, offset), to = std::min(block + nor->erase_size, end);
    std::memcpy(merged.data() + (from - block), data + (from - offset), to - from);
    erase_range(nor, block, nor->erase_size);
    program(nor, block, merged.data(), merged.size());
  }
  return true;
}

bool nor_char_write(flash_dev *dev, uint64_t offset, const void *buffer, size_t length) {
  nor_flash *nor = nor_of(dev);
  if (!in_range(nor, offset, length)) return false;
  nor->writes++;
  program(nor, offset, static_cast<const uint8_t *>(buffer), length);
  return true;
}

bool nor_char_erase(flash_dev *dev, uint64_t offset, uint64_t length) {
  nor_flash *nor = nor_of(dev);
  // A range failure also ends as EINVAL, since errno is set again here.
  if (!in_range(nor, offset, length) || offset % nor->erase_size != 0 || length % nor->erase_size != 0) {
    errno = EINVAL;
    return false;
  }
  erase_range(nor, offset, length);
  return true;
}

// Nothing is buffered, so there is never anything to sync.
bool nor_sync(flash_dev *) { return true; }
void nor_close(flash_dev *dev) { delete nor_of(dev); }

// The block form has no erase op; only the character form takes erases.
const flash_dev_ops NOR_BLOCK_OPS = {nor_read, nor_block_write, nor_sync, nor_close, nullptr};
const flash_dev_ops NOR_CHAR_OPS = {nor_read, nor_char_write, nor_sync, nor_close, nor_char_erase};

nor_flash *nor_new(const flash_dev_ops *ops, uint64_t size, uint32_t erase_size) {
  nor_flash *nor = new nor_flash;
  nor->ops = ops;
  nor->size = size;
  nor->erase_size = erase_size;
  nor->path = "nor-flash";
  nor->bytes.assign(size, 0xFF);
  return nor;
}

}  // namespace

nor_flash *nor_flash_new(uint64_t size, uint32_t erase_size) { return nor_new(&NOR_BLOCK_OPS, size, erase_size); }
nor_flash *nor_flash_new_char(uint64_t size, uint32_t erase_size) {
  return nor_new(&NOR_CHAR_OPS, size, erase_size);
}
