// One setting in a settings database, typed "<db>-<class>-<group>-<row>-<entry>"
// with the four ids in hexadecimal ("2db-12-7-1-4").
#pragma once

#include <cstdint>
#include <string>

struct STvxMibAddress {
  std::string database;  // "1db", "2db", "3db"
  uint8_t classId = 0;
  uint8_t groupId = 0;
  uint8_t rowId = 0;
  uint8_t entryId = 0;
};
