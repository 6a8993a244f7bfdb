// The board-data file: KEY=value lines of at most 63 characters that the
// factory writes into the board data record. Lines starting with "#" (of
// any length) and lines without "=" are skipped; a key matches the first known key that
// begins with it ("PCB" is "PCB_REVISION"); "GENERIC_MAC_<name>" adds a named
// MAC; a later line of a key replaces an earlier one.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "eeprom-tlv.h"

inline constexpr size_t SETBOARD_LINE_MAX = 63;

struct board_data {
  std::map<std::string, std::string> values;  // by known key
  bool has_date = false;
  int64_t date = 0;
  eeprom_macs macs;
};

// Reads a board-data file; false (with the reason on standard error) when it
// cannot be read or holds a line that is too long.
bool setboard_read(const char *path, board_data *board);
// Applies the values to the table in their fixed order and marks the table
// enabled; false when one cannot be stored (the table is then unusable).
bool setboard_apply(const board_data &board, eeprom_table *table);
