// The `eeprom` applet: reads the board data record and writes it as JSON to
// "/tmp/eeprom.json" (owner-only, written whole and renamed into place) or as
// KEY=value lines, and writes the record from a board-data file (-u update,
// -w overwrite).
#pragma once

#include <cstdio>
#include <string>

#include "eeprom-tlv.h"
#include "mtd.h"

struct eeprom_options {
  bool json = false, dump = false, update = false, overwrite = false;
  const char *board_file = nullptr;
  const char *json_path = "/tmp/eeprom.json";
};

// The JSON document of a table (pretty-printed, ending in a newline).
std::string eeprom_json(const eeprom_table &table);
// The shell dump: one KEY=value line per stored type (the secure key is left
// out: it is a device secret).
void eeprom_shell_dump(const eeprom_table &table, FILE *out);
// Runs the requested operations on the partition; returns the exit status.
int eeprom_operate(flash_dev *dev, const eeprom_options &options);
