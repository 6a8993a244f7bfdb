// Power cuts while the built `eeprom -u` replaces the board data record on a
// file-backed NOR partition: the flash shim records every program and erase
// of the run, and every cut point of that record (flash-cuts.h) must leave a
// partition whose record is the old one or the new one. Each shape takes
// many updates in a row, so that the record moves up through the erased
// slots and down again after the erases that make room; the figures are
// printed by direction. A partition of one erase block must erase the
// record's own block when its slots are used up: it may lose the record
// only in those updates, and their figures are printed. Then each safeguard
// is switched off in turn, and the same runs must find losses.
#include <gtest/gtest.h>

#include <cstdio>

#include "eeprom-misc.h"
#include "flash-cuts.h"
#include "flash-runner.h"
#include "nor-flash.h"
#include "setboard.h"

namespace {

constexpr unsigned NOR = 3;
constexpr int UPDATES = 40;
// With a safeguard off: enough for the small and the 8 KB record to come
// back down in the partition of 4 KB blocks.
constexpr int MUTATION_UPDATES = 20;

struct shape {
  const char *name;
  uint64_t size;
  uint32_t erase_size;
  bool has_room;  // room for a second record outside the first one's erase blocks
};
const shape SHAPES[] = {
    {"64K in 4K blocks", 65536, 4096, true},
    {"128K in 64K blocks", 131072, 65536, true},
    {"64K in one block", 65536, 65536, false},
};

eeprom_table first_table(bool large) {
  eeprom_table table;
  board_data board;
  board.values["PRODUCT_ID"] = "BR60";
  board.values["SERIAL_NO"] = "S-0";
  board.values["ETH_MAC"] = "00:11:22:33:44:55";
  for (int i = 0; i < 4; ++i) board.macs.emplace_back("port" + std::to_string(i), "02:00:00:00:00:0" + std::to_string(i));
  setboard_apply(board, &table);
  if (large) {  // radio calibration data: the record spans two 4 KB slots
    std::vector<uint8_t> calibration(6000);
    for (size_t i = 0; i < calibration.size(); ++i) calibration[i] = uint8_t(i * 7 + 3);
    tlv_store(&table, 41, calibration.data(), calibration.size());
  }
  return table;
}

std::vector<uint8_t> image_of(const temp_dir &dir) {
  std::string text = read_text(dir.file("mtd5.img"));
  return std::vector<uint8_t>(text.begin(), text.end());
}

struct series {
  cut_figures up, down, erasing;  // moves up, moves down, updates that erase the record's block
  int updates_up = 0, updates_down = 0, updates_erasing = 0;
  uint64_t lost() const { return up.lost + down.lost + erasing.lost; }
};

void add(cut_figures *sum, const cut_figures &more) {
  sum->tried += more.tried;
  sum->lost += more.lost;
}

// `updates` runs of the built `eeprom -u`, each changing the serial number,
// with the test switch `safeguard_off` ("" for none).
void update_series(const shape &geometry, bool large, int updates, const char *safeguard_off, series *figures) {
  temp_dir dir;
  flash_partition(dir, 5, "hwinfo", NOR, unsigned(geometry.size), geometry.erase_size);
  nor_flash *judge_nor = nor_flash_new_char(geometry.size, geometry.erase_size);
  eeprom_record none;
  ASSERT_TRUE(eeprom_find(judge_nor, &none));
  ASSERT_TRUE(eeprom_write(judge_nor, none, first_table(large)));
  dir.write("mtd5.img", std::string(judge_nor->bytes.begin(), judge_nor->bytes.end()));
  for (int update = 1; update <= updates; ++update) {
    std::vector<uint8_t> start = image_of(dir);
    judge_nor->bytes = start;
    eeprom_record old;
    ASSERT_TRUE(eeprom_find(judge_nor, &old));
    ASSERT_TRUE(old.present);
    eeprom_table expected = old.table;
    board_data board;
    board.values["SERIAL_NO"] = "S-" + std::to_string(update);
    ASSERT_TRUE(setboard_apply(board, &expected));
    dir.write("board.cfg", "SERIAL_NO=S-" + std::to_string(update) + "\n");
    dir.write("mtd5.trace", "");
    child_result run = flash_run(dir, std::string("UTILBOX_TEST_SWITCH=") + safeguard_off +
                                          " $UTILBOX eeprom -u /srv/board.cfg");
    ASSERT_TRUE(run.exited(0)) << run.err;
    std::vector<uint8_t> end = image_of(dir);
    judge_nor->bytes = end;
    eeprom_record written;
    ASSERT_TRUE(eeprom_find(judge_nor, &written));
    ASSERT_EQ(written.table, expected) << "update " << update;

    std::vector<trace_event> trace = trace_load(dir.file("mtd5.trace"));
    std::vector<uint8_t> replayed;
    stderr_silenced quiet;
    cut_figures cuts = trace_cuts(
        start, trace, geometry.erase_size,
        [&](const std::vector<uint8_t> &state) {
          judge_nor->bytes = state;
          eeprom_record found;
          return eeprom_find(judge_nor, &found) && found.present &&
                 (found.table == old.table || found.table == expected);
        },
        &replayed);
    ASSERT_EQ(replayed, end) << "the replay of the trace ends where the run did";
    ASSERT_EQ(cuts.tried > 0, true);
    if (trace_erases(trace, geometry.erase_size, old.offset, old.length)) {
      if (*safeguard_off == '\0') {
        EXPECT_NE(run.err.find("no room for a second record"), std::string::npos) << run.err;
      }
      add(&figures->erasing, cuts);
      figures->updates_erasing++;
    } else if (written.offset > old.offset) {
      add(&figures->up, cuts);
      figures->updates_up++;
    } else {
      add(&figures->down, cuts);
      figures->updates_down++;
    }
  }
  flash_dev_close(judge_nor);
}

TEST(EepromPowerCut, UpdatesInARowLeaveTheOldOrTheNewRecord) {
  cut_figures with_room;
  for (const shape &geometry : SHAPES)
    for (bool large : {false, true}) {
      series figures;
      update_series(geometry, large, UPDATES, "", &figures);
      const char *record = large ? "8 KB record" : "small record";
      if (geometry.has_room) {
        EXPECT_GT(figures.updates_up, 0) << geometry.name << ", " << record;
        EXPECT_GT(figures.updates_down, 0) << geometry.name << ", " << record;
        EXPECT_EQ(figures.updates_erasing, 0) << geometry.name << ", " << record;
        EXPECT_EQ(figures.lost(), 0u) << geometry.name << ", " << record;
        add(&with_room, figures.up);
        add(&with_room, figures.down);
      } else {
        // Only the updates that must erase the record's own block may lose it.
        EXPECT_GT(figures.updates_erasing, 0) << geometry.name << ", " << record;
        EXPECT_EQ(figures.up.lost + figures.down.lost, 0u) << geometry.name << ", " << record;
      }
      std::printf("power cut: eeprom -u, %s, %s, %d moves up: tried %llu lost %llu\n", geometry.name, record,
                  figures.updates_up, (unsigned long long)figures.up.tried, (unsigned long long)figures.up.lost);
      std::printf("power cut: eeprom -u, %s, %s, %d moves down: tried %llu lost %llu\n", geometry.name, record,
                  figures.updates_down, (unsigned long long)figures.down.tried,
                  (unsigned long long)figures.down.lost);
      if (figures.updates_erasing > 0)
        std::printf(
            "power cut: eeprom -u, %s, %s, %d updates that must erase the record's own block: tried %llu "
            "lost %llu (unavoidable: no room for a second record)\n",
            geometry.name, record, figures.updates_erasing, (unsigned long long)figures.erasing.tried,
            (unsigned long long)figures.erasing.lost);
    }
  std::printf("power cut: eeprom -u, %d updates in a row on every shape with room: tried %llu lost %llu\n",
              UPDATES, (unsigned long long)with_room.tried, (unsigned long long)with_room.lost);
}

// Each safeguard switched off: the same series must lose records.
TEST(EepromPowerCut, EachSafeguardOffLosesRecords) {
  for (const char *safeguard_off : {"header-first", "in-place"}) {
    uint64_t lost = 0;
    for (const shape &geometry : SHAPES)
      for (bool large : {false, true}) {
        series figures;
        update_series(geometry, large, MUTATION_UPDATES, safeguard_off, &figures);
        if (geometry.has_room) lost += figures.lost();
      }
    EXPECT_GT(lost, 0u) << safeguard_off;
    std::printf("mutation: eeprom -u: %s found %llu losses\n", safeguard_off, (unsigned long long)lost);
  }
}

}  // namespace
