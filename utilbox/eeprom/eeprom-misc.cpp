#include "eeprom-misc.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "eeprom.h"
#include "logging.h"

LOG_CONTEXT(EEPROM_MISC);

namespace {

const char PARTITION[] = "hwinfo";

// Full read at `offset`; a failure is told on standard error.
bool read_exact(flash_dev *dev, uint64_t offset, void *buffer, size_t length) {
  ssize_t got = flash_dev_read(dev, offset, buffer, length);
  if (got < 0) {
    std::fprintf(stderr, "pread(): %s\n", std::strerror(errno));
    return false;
  }
  if (size_t(got) != length) {
    std::fprintf(stderr, "pread(): too few bytes read %d/%d\n", int(got), int(length));
    return false;
  }
  return true;
}

bool parse_at(flash_dev *dev, uint64_t offset, size_t length, eeprom_table *table) {
  if (offset + length > dev->size) return false;
  std::vector<uint8_t> bytes(length);
  if (!read_exact(dev, offset, bytes.data(), length)) return false;
  std::string error;
  if (tlv_parse(bytes.data(), bytes.size(), table, &error)) return true;
  log_debug("no record at 0x%llX: %s", (unsigned long long)offset, error.c_str());
  return false;
}

struct span {
  uint64_t from, to;  // [from, to)
};

// The erase blocks that hold [offset, offset + length).
span blocks_of(const flash_dev *dev, uint64_t offset, uint64_t length) {
  uint64_t block = dev->erase_size ? dev->erase_size : EEPROM_BOUNDARY;
  return {offset / block * block, (offset + length + block - 1) / block * block};
}

// The lowest 4 KB boundary for a record of `length` bytes whose erase blocks
// are not those of `busy`; false when the partition has none.
bool free_place(const flash_dev *dev, span busy, uint64_t length, uint64_t *offset) {
  for (uint64_t at = 0; at + length <= dev->size; at += EEPROM_BOUNDARY) {
    span mine = blocks_of(dev, at, length);
    if (mine.to <= busy.from || mine.from >= busy.to) {
      *offset = at;
      return true;
    }
  }
  return false;
}

bool write_synced(flash_dev *dev, uint64_t offset, const void *data, size_t length) {
  if (flash_dev_write(dev, offset, data, length) && flash_dev_sync(dev)) return true;
  std::fprintf(stderr, "write(): %s\n", std::strerror(errno));
  return false;
}

}  // namespace

flash_dev *eeprom_open(void) {
  int number = mtd_find_by_name(PARTITION);
  if (number < 0) {
    std::fprintf(stderr, "cannot find mtd partition '%s'\n", PARTITION);
    return nullptr;
  }
  mtd_info_user info = {};
  if (mtd_get_info(number, &info) != 0) {
    std::fprintf(stderr, "cannot open '%s': %s\n", mtd_char_path(number).c_str(), std::strerror(errno));
    return nullptr;
  }
  flash_dev *dev = mtd_block_open(number, info.size, info.erasesize);
  if (!dev)
    std::fprintf(stderr, "cannot open '%s': %s\n", mtd_block_path(number).c_str(), std::strerror(errno));
  return dev;
}

bool eeprom_find(flash_dev *dev, eeprom_record *record) {
  *record = eeprom_record();
  for (uint64_t offset = 0; offset + EEPROM_HEADER_SIZE <= dev->size; offset += EEPROM_BOUNDARY) {
    uint8_t header[EEPROM_HEADER_SIZE];
    if (!read_exact(dev, offset, header, sizeof header)) return false;
    size_t length;
    if (!tlv_header_matches(header, &length) || !parse_at(dev, offset, length, &record->table))
      continue;
    record->present = true;
    record->offset = offset;
    record->length = length;
    log_debug("EEPROM_TLV offset: %lX\n", (unsigned long)offset);
    return true;
  }
  uint8_t first[EEPROM_HEADER_SIZE];
  if (dev->size < sizeof first || !read_exact(dev, 0, first, sizeof first)) return false;
  for (uint8_t byte : first)
    if (byte != 0xFF) {
      std::fprintf(stderr, "Cannot find EEPROM_TLV on the flash\n");
      return false;
    }
  return true;  // erased: an empty record at offset 0
}

bool eeprom_write(flash_dev *dev, const eeprom_record &current, const eeprom_table &table) {
  std::vector<uint8_t> record = tlv_serialize(table);
  if (record.empty()) {
    std::fprintf(stderr, "nothing to write\n");
    return false;
  }
  uint64_t offset = current.offset;
  span busy = blocks_of(dev, current.offset, current.length);
  bool moved = current.present && free_place(dev, busy, record.size(), &offset);
  if (current.present && !moved)
    log_warn("no room for a second record, rewriting it in place\n");
  if (offset + record.size() > dev->size) {
    std::fprintf(stderr, "record of %zu bytes does not fit the partition\n", record.size());
    return false;
  }
  if (!write_synced(dev, offset, record.data(), record.size())) return false;
  eeprom_table check;
  if (!parse_at(dev, offset, record.size(), &check) || check != table) {
    std::fprintf(stderr, "written record does not read back\n");
    return false;
  }
  if (!moved) return true;
  std::vector<uint8_t> erased(current.length, 0xFF);
  return write_synced(dev, current.offset, erased.data(), erased.size());
}
