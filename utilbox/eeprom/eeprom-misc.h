// The board data record in the "hwinfo" partition: finding it at a 4 KB
// boundary, and writing a new one so that a power cut leaves the old record
// or the new one.
//
// The reader takes the first record that parses, scanning the 4 KB
// boundaries from offset 0. A new record is written at the lowest 4 KB
// boundary whose erase blocks hold nothing of the current record, read back
// and checked, and only then is the current record erased.
// Until then the reader still finds a whole record: the current one or, when
// the new one lies before it, the new one. A partition with no such room is
// rewritten in place, and a cut there can lose the record.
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

// The "hwinfo" partition as a flash_dev, or nullptr (the reason printed).
flash_dev *eeprom_open(void);

// Finds the record. False when there is none and the partition is not
// erased ("Cannot find EEPROM_TLV on the flash"), or on a read error; the
// messages go to standard error.
bool eeprom_find(flash_dev *dev, eeprom_record *record);

// Replaces `current` by `table` as described above. False (with a message on
// standard error) when nothing was changed or the new record did not verify.
bool eeprom_write(flash_dev *dev, const eeprom_record &current, const eeprom_table &table);
