#include "eeprom-misc.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <algorithm>

#include "eeprom.h"
#include "logging.h"
#include "test-switch.h"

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

// Parses the record at `offset`; when it is refused, `refused` gets the
// reason.
bool parse_at(flash_dev *dev, uint64_t offset, size_t length, eeprom_table *table, std::string *refused) {
  if (offset + length > dev->size) {
    *refused = "read " + std::to_string(dev->size - offset) + " bytes, expected " + std::to_string(length) + "\n";
    return false;
  }
  std::vector<uint8_t> bytes(length);
  if (!read_exact(dev, offset, bytes.data(), length)) return false;
  if (tlv_parse(bytes.data(), bytes.size(), table, refused)) return true;
  log_debug("no record at 0x%llX: %s", (unsigned long long)offset, refused->c_str());
  return false;
}

struct span {
  uint64_t from, to;  // [from, to)
  bool meets(span other) const { return from < other.to && other.from < to; }
};

constexpr size_t CRC_FIELD = 12;
const uint8_t CLEARED_MAGIC[4] = {0, 0, 0, 0};

uint64_t erase_unit(const flash_dev *dev) { return dev->erase_size ? dev->erase_size : EEPROM_BOUNDARY; }

// The erase blocks that hold [from, to).
span blocks_of(const flash_dev *dev, span bytes) {
  uint64_t block = erase_unit(dev);
  return {bytes.from / block * block, (bytes.to + block - 1) / block * block};
}

bool all_erased(const std::vector<uint8_t> &flash, span bytes) {
  return std::all_of(flash.begin() + bytes.from, flash.begin() + bytes.to, [](uint8_t b) { return b == 0xFF; });
}

// The offsets of the records that parse in an image of the partition.
std::vector<uint64_t> records_in(const std::vector<uint8_t> &flash) {
  std::vector<uint64_t> found;
  for (uint64_t at = 0; at + EEPROM_HEADER_SIZE <= flash.size(); at += EEPROM_BOUNDARY) {
    size_t length;
    eeprom_table table;
    std::string error;
    if (tlv_header_matches(flash.data() + at, &length) && at + length <= flash.size() &&
        tlv_parse(flash.data() + at, length, &table, &error))
      found.push_back(at);
  }
  return found;
}

// The lowest 4 KB boundary where `length` erased bytes lie outside `busy`.
bool erased_place(const std::vector<uint8_t> &flash, span busy, uint64_t length, uint64_t *offset) {
  for (uint64_t at = 0; at + length <= flash.size(); at += EEPROM_BOUNDARY) {
    span mine = {at, at + length};
    if (!mine.meets(busy) && all_erased(flash, mine)) {
      *offset = at;
      return true;
    }
  }
  return false;
}

bool read_image(flash_dev *dev, std::vector<uint8_t> *flash) {
  flash->assign(dev->size, 0);
  return read_exact(dev, 0, flash->data(), flash->size());
}

// Programs `bytes` at `offset` and reads them back from the flash.
bool program_checked(flash_dev *dev, uint64_t offset, const uint8_t *bytes, size_t length) {
  if (!flash_dev_write(dev, offset, bytes, length) || !flash_dev_sync(dev)) {
    std::fprintf(stderr, "write(): %s\n", std::strerror(errno));
    return false;
  }
  std::vector<uint8_t> back(length);
  if (!read_exact(dev, offset, back.data(), length)) return false;
  if (std::memcmp(back.data(), bytes, length) != 0) {
    std::fprintf(stderr, "written record does not read back\n");
    return false;
  }
  return true;
}

bool erase_blocks(flash_dev *dev, span blocks) {
  if (flash_dev_erase(dev, blocks.from, blocks.to - blocks.from)) return true;
  std::fprintf(stderr, "erase of 0x%llX..0x%llX: %s\n", (unsigned long long)blocks.from,
               (unsigned long long)blocks.to, std::strerror(errno));
  return false;
}

// Erases every erase block that holds nothing of `keep` and is not erased.
bool erase_all_but(flash_dev *dev, const std::vector<uint8_t> &flash, span keep) {
  uint64_t block = erase_unit(dev);
  for (uint64_t at = 0; at + block <= flash.size(); at += block) {
    span mine = {at, at + block};
    if (!mine.meets(keep) && !all_erased(flash, mine) && !erase_blocks(dev, mine)) return false;
  }
  return true;
}

// Finds erased flash for the new record of `length` bytes, erasing blocks
// as described in the header, and gives its offset.
bool choose_place(flash_dev *dev, std::vector<uint8_t> *flash, const eeprom_record &current,
                  uint64_t length, uint64_t *offset) {
  span busy = current.present ? span{current.offset, current.offset + current.length} : span{0, 0};
  if (test_switch("in-place")) {
    *offset = current.present ? current.offset : 0;
    return erase_blocks(dev, blocks_of(dev, {*offset, *offset + length}));
  }
  if (erased_place(*flash, busy, length, offset)) return true;
  span keep = current.present ? blocks_of(dev, busy) : span{0, 0};
  if (!erase_all_but(dev, *flash, keep) || !read_image(dev, flash)) return false;
  if (erased_place(*flash, busy, length, offset)) return true;
  // No room outside the current record's erase blocks: it goes first.
  std::fprintf(stderr,
               "eeprom: no room for a second record outside the erase blocks of the current one: it "
               "is erased first, and a power cut before the new record is complete loses the board data\n");
  *offset = 0;
  return erase_blocks(dev, blocks_of(dev, {0, length}));
}

}  // namespace

flash_dev *eeprom_open(bool for_writing) {
  int number = mtd_find_by_name(PARTITION);
  if (number < 0) {
    std::fprintf(stderr, "cannot find mtd partition '%s'\n", PARTITION);
    return nullptr;
  }
  if (!mtd_lock(number, "eeprom")) {
    std::fprintf(stderr, "cannot lock '%s': %s\n", mtd_char_path(number).c_str(), std::strerror(errno));
    return nullptr;
  }
  mtd_info_user info = {};
  if (mtd_get_info(number, &info) != 0) {
    std::fprintf(stderr, "cannot open '%s': %s\n", mtd_char_path(number).c_str(), std::strerror(errno));
    return nullptr;
  }
  if (!for_writing) {
    flash_dev *dev = mtd_block_open(number, info.size, info.erasesize);
    if (!dev)
      std::fprintf(stderr, "cannot open '%s': %s\n", mtd_block_path(number).c_str(), std::strerror(errno));
    return dev;
  }
  // NAND pages cannot be programmed a second time (the CRC field, the magic).
  if (mtd_is_nand(info)) {
    std::fprintf(stderr, "cannot write '%s': the board data is written on NOR flash only\n",
                 mtd_char_path(number).c_str());
    return nullptr;
  }
  flash_dev *dev = mtd_char_open(number, info.size, info.erasesize);
  if (!dev) std::fprintf(stderr, "cannot open '%s': %s\n", mtd_char_path(number).c_str(), std::strerror(errno));
  return dev;
}

bool eeprom_find(flash_dev *dev, eeprom_record *record) {
  *record = eeprom_record();
  // Why each record that was there was refused: told when none is taken, so
  // that a damaged record does not pass for a missing one. (A record that a
  // cut write left behind beside the one taken is no fault.)
  std::vector<std::string> refusals;
  for (uint64_t offset = 0; offset + EEPROM_HEADER_SIZE <= dev->size; offset += EEPROM_BOUNDARY) {
    uint8_t header[EEPROM_HEADER_SIZE];
    if (!read_exact(dev, offset, header, sizeof header)) return false;
    size_t length;
    if (!tlv_header_matches(header, &length)) continue;
    std::string refused;
    if (!parse_at(dev, offset, length, &record->table, &refused)) {
      if (!refused.empty()) refusals.push_back(refused);
      continue;
    }
    record->present = true;
    record->offset = offset;
    record->length = length;
    log_debug("EEPROM_TLV offset: %lX\n", (unsigned long)offset);
    return true;
  }
  for (const std::string &refused : refusals) std::fputs(refused.c_str(), stderr);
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
  if (!dev->ops->erase) {
    std::fprintf(stderr, "cannot write '%s': not a flash character device\n", dev->path.c_str());
    return false;
  }
  if (record.size() > dev->size) {
    std::fprintf(stderr, "record of %zu bytes does not fit the partition\n", record.size());
    return false;
  }
  std::vector<uint8_t> flash;
  if (!read_image(dev, &flash)) return false;
  for (uint64_t stale : records_in(flash))
    if (!current.present || stale != current.offset) {
      log_info("clearing a stale record at 0x%llX\n", (unsigned long long)stale);
      if (!program_checked(dev, stale, CLEARED_MAGIC, sizeof CLEARED_MAGIC)) return false;
    }
  uint64_t offset;
  if (!choose_place(dev, &flash, current, record.size(), &offset)) return false;
  log_debug("new EEPROM_TLV offset: %lX\n", (unsigned long)offset);
  // The CRC field stays erased until the rest of the record is on the flash.
  bool header_first = test_switch("header-first");
  std::vector<uint8_t> body = record;
  if (!header_first) std::fill(body.begin() + CRC_FIELD, body.begin() + CRC_FIELD + 4, 0xFF);
  if (!program_checked(dev, offset, body.data(), body.size())) return false;
  if (!header_first && !program_checked(dev, offset + CRC_FIELD, record.data() + CRC_FIELD, 4)) return false;
  eeprom_table check;
  std::string refused;
  if (!parse_at(dev, offset, record.size(), &check, &refused) || check != table) {
    std::fprintf(stderr, "written record does not read back%s%s", refused.empty() ? "\n" : ": ", refused.c_str());
    return false;
  }
  if (!current.present || current.offset == offset) return true;
  uint8_t magic[4];
  if (!read_exact(dev, current.offset, magic, sizeof magic)) return false;
  if (std::memcmp(magic, record.data(), sizeof magic) != 0) return true;  // erased with its block
  return program_checked(dev, current.offset, CLEARED_MAGIC, sizeof CLEARED_MAGIC);
}
