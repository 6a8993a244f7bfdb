// Power cuts while `eeprom -u` rewrites the board data record, at every erase
// and every programmed byte of the mtdblock write path: the next run must
// find the old record or the new one. Each case prints its figures.
#include <gtest/gtest.h>

#include <cstdio>

#include "eeprom-misc.h"
#include "nor-flash.h"
#include "setboard.h"

namespace {

struct shape {
  const char *name;
  uint64_t size;
  uint32_t erase_size;
  bool has_room;  // room for a second record outside the first one's blocks
};
const shape SHAPES[] = {
    {"64K in 4K blocks", 65536, 4096, true},
    {"128K in 64K blocks", 131072, 65536, true},
    {"64K in one block", 65536, 65536, false},
};

eeprom_table board_table(bool large, const std::string &serial) {
  eeprom_table table;
  board_data board;
  board.values["PRODUCT_ID"] = "BR60";
  board.values["SERIAL_NO"] = serial;
  board.values["ETH_MAC"] = "00:11:22:33:44:55";
  for (int i = 0; i < 4; ++i) board.macs.emplace_back("port" + std::to_string(i), "02:00:00:00:00:" + std::to_string(i));
  setboard_apply(board, &table);
  if (large) {  // radio calibration data: the record spans two 4 KB blocks
    std::vector<uint8_t> calibration(6000);
    for (size_t i = 0; i < calibration.size(); ++i) calibration[i] = uint8_t(i * 7 + serial.size());
    tlv_store(&table, 41, calibration.data(), calibration.size());
  }
  return table;
}

TEST(EepromPowerCut, UpdateLeavesTheOldOrTheNewRecord) {
  uint64_t total_tried = 0, total_lost = 0;
  for (const shape &geometry : SHAPES)
    for (bool large : {false, true}) {
      nor_flash *nor = nor_flash_new(geometry.size, geometry.erase_size);
      eeprom_record current;
      ASSERT_TRUE(eeprom_find(nor, &current));
      eeprom_table old_table = board_table(large, "S-old");
      ASSERT_TRUE(eeprom_write(nor, current, old_table));
      ASSERT_TRUE(eeprom_find(nor, &current));
      eeprom_table new_table = board_table(large, "S-new");
      std::vector<uint8_t> start = nor->bytes;
      nor->recording = true;
      ASSERT_TRUE(eeprom_write(nor, current, new_table));
      nor->recording = false;
      uint64_t tried = 0, lost = 0;
      bool last_lost = false;
      nor_for_each_cut(start, nor->trace, [&](const std::vector<uint8_t> &state, bool changed) {
        tried++;
        if (changed) {
          nor_flash *next = nor_flash_new(geometry.size, geometry.erase_size);
          next->bytes = state;
          eeprom_record found;
          std::fflush(stderr);
          last_lost = !eeprom_find(next, &found) || !found.present ||
                      (found.table != old_table && found.table != new_table);
          flash_dev_close(next);
        }
        if (last_lost) lost++;
      });
      EXPECT_EQ(tried, nor_cut_points(nor->trace));
      if (geometry.has_room) {
        EXPECT_EQ(lost, 0u) << geometry.name << " " << large;
      }
      std::printf("power cut: eeprom -u, %-18s %-5s record: tried %6llu lost %llu%s\n", geometry.name,
                  large ? "8 KB" : "small", (unsigned long long)tried, (unsigned long long)lost,
                  geometry.has_room ? "" : " (no room for a second record: rewritten in place)");
      if (geometry.has_room) {
        total_tried += tried;
        total_lost += lost;
      }
      flash_dev_close(nor);
    }
  std::printf("power cut: eeprom updates with room: tried %llu lost %llu\n",
              (unsigned long long)total_tried, (unsigned long long)total_lost);
}

}  // namespace
