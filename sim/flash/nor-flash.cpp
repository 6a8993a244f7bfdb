#include "nor-flash.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

nor_flash *nor_of(flash_dev *dev) { return static_cast<nor_flash *>(dev); }

void nor_record_apply(nor_flash *nor, nor_op op) {
  nor_apply(&nor->bytes, op);
  (op.erase ? nor->erases : nor->programs)++;
  if (nor->recording) nor->trace.push_back(std::move(op));
}

ssize_t nor_read(flash_dev *dev, uint64_t offset, void *buffer, size_t length) {
  nor_flash *nor = nor_of(dev);
  if (offset >= nor->size) return 0;
  size_t n = size_t(std::min<uint64_t>(length, nor->size - offset));
  if (n > 0) std::memcpy(buffer, nor->bytes.data() + offset, n);
  return ssize_t(n);
}

// mtdblock: each touched erase block is read, erased and programmed back.
bool nor_write(flash_dev *dev, uint64_t offset, const void *buffer, size_t length) {
  nor_flash *nor = nor_of(dev);
  if (offset > nor->size || length > nor->size - offset) {
    errno = ENOSPC;
    return false;
  }
  nor->writes++;
  const uint8_t *data = static_cast<const uint8_t *>(buffer);
  uint64_t end = offset + length;
  for (uint64_t block = offset / nor->erase_size * nor->erase_size; block < end;
       block += nor->erase_size) {
    std::vector<uint8_t> merged(nor->bytes.begin() + block,
                                nor->bytes.begin() + block + nor->erase_size);
    uint64_t from = std::max(block, offset), to = std::min(block + nor->erase_size, end);
    std::memcpy(merged.data() + (from - block), data + (from - offset), to - from);
    nor_record_apply(nor, {true, block, nor->erase_size, {}});
    nor_record_apply(nor, {false, block, 0, std::move(merged)});
  }
  return true;
}

bool nor_sync(flash_dev *) { return true; }
void nor_close(flash_dev *dev) { delete nor_of(dev); }

const flash_dev_ops NOR_OPS = {nor_read, nor_write, nor_sync, nor_close};

}  // namespace

nor_flash *nor_flash_new(uint64_t size, uint32_t erase_size) {
  nor_flash *nor = new nor_flash;
  nor->ops = &NOR_OPS;
  nor->size = size;
  nor->erase_size = erase_size;
  nor->path = "nor-flash";
  nor->bytes.assign(size, 0xFF);
  return nor;
}

void nor_apply(std::vector<uint8_t> *image, const nor_op &op) {
  if (op.erase) {
    std::fill(image->begin() + op.offset, image->begin() + op.offset + op.length, 0xFF);
    return;
  }
  for (size_t i = 0; i < op.data.size(); ++i) (*image)[op.offset + i] &= op.data[i];
}

uint64_t nor_cut_points(const std::vector<nor_op> &trace) {
  uint64_t points = 1;
  for (const nor_op &op : trace) points += op.erase ? 1 : op.data.size();
  return points;
}

void nor_for_each_cut(const std::vector<uint8_t> &start, const std::vector<nor_op> &trace,
                      const std::function<void(const std::vector<uint8_t> &, bool)> &visit) {
  std::vector<uint8_t> state = start;
  visit(state, true);
  for (const nor_op &op : trace) {
    if (op.erase) {
      bool changed = std::any_of(state.begin() + op.offset, state.begin() + op.offset + op.length,
                                 [](uint8_t b) { return b != 0xFF; });
      nor_apply(&state, op);
      visit(state, changed);
      continue;
    }
    for (size_t i = 0; i < op.data.size(); ++i) {
      uint8_t &cell = state[op.offset + i];
      uint8_t programmed = cell & op.data[i];
      bool changed = programmed != cell;
      cell = programmed;
      visit(state, changed);
    }
  }
}
