// The board data record in the "hwinfo" partition: finding it at a 4 KB
// boundary, and writing a new one so that a power cut at any point leaves
// the old record or the new one.
//
// The reader takes the first record that parses, scanning the 4 KB
// boundaries from offset 0; a record whose CRC field is not 0 does not
// parse. The writer programs the flash through the character device, where
// each write goes to the flash at once:
//   1. Any record that parses besides the current one (left by a cut after
//      its successor was complete) has its magic cleared (programmed to 0).
//   2. The new record goes into the lowest erased 4 KB slot that it fits,
//      outside the current record. With none, every erase block that holds
//      nothing of the current record is erased first.
//   3. The record is programmed with its CRC field left erased (0xFFFFFFFF),
//      so that no reader takes it while it is incomplete, and read back;
//      then the CRC field is programmed to 0 and read back.
//   4. The current record's magic is cleared.
// A cut before step 4 completes leaves the current record or, when the new
// one lies before it and is complete, the new one; after it, the new one.
// Stored records keep the format that every reader of the partition knows.
// A partition with no room for a second record outside the current one's
// erase blocks (one erase block, when all its slots are used) must erase the
// current record before the new one is written: a cut there loses the
// record, and the writer says so on standard error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "eeprom-tlv.h"
#include "mtd.h"

inline constexpr uint64_t EEPROM_BOUNDARY = 4096;

struct eeprom_record {
  bool present = false;  // false: an erased partition (an empty record at 0)
  uint64_t offset = 0;
  size_t length = 0;
  eeprom_table table;
};

// The "hwinfo" partition as a flash_dev, or nullptr (the reason printed):
// the block device "/dev/mtdblock<N>" for reading, the character device
// "/dev/mtd<N>" for writing (NOR and RAM flash only).
flash_dev *eeprom_open(bool for_writing);

// Finds the record. False when there is none and the partition is not
// erased ("Cannot find EEPROM_TLV on the flash"), or on a read error; the
// messages go to standard error. When no record is taken, each record found
// and refused says why first ("invalid EEPROM content, crc32 does not
// match.", "malformted data, <n> bytes left.", ...).
bool eeprom_find(flash_dev *dev, eeprom_record *record);

// Replaces `current` by `table` as described above, on a device of the
// character form. False (with a message on standard error) when the new
// record was not written or did not read back; the current record is then
// still the one the reader finds.
bool eeprom_write(flash_dev *dev, const eeprom_record &current, const eeprom_table &table);
