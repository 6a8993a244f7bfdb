// The built `eeprom` on a shimmed "hwinfo" partition.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "eeprom-misc.h"
#include "flash-runner.h"
#include "nor-flash.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

constexpr unsigned NOR = 3, NAND = 4;

TEST(EepromE2e, UpdateThenJsonOwnerOnlyAndNoSecretInTheLog) {
  temp_dir dir;
  flash_partition(dir, 0, "config", NOR, 131072, 65536);
  flash_partition(dir, 5, "hwinfo", NOR, 65536, 4096);
  dir.write("board.cfg", "PRODUCT_ID=BR60\nSERIAL_NO=S9\nSECURE_KEY=k3y-s3cret\nETH_MAC=02:00:00:00:00:01\n");
  // DEBUG lets every log message through; on a terminal (script) they go to
  // standard error, which script copies to its output.
  child_result run = flash_run(dir,
                               "DEBUG=1 script -qec '$UTILBOX eeprom -u /srv/board.cfg' /dev/null && "
                               "$UTILBOX eeprom -j && "
                               "stat -c '%a' /tmp/eeprom.json && cat /tmp/eeprom.json && $UTILBOX eeprom -s");
  ASSERT_TRUE(run.exited(0)) << run.err;
  EXPECT_THAT(run.out, HasSubstr("Calling tlv write\r\n"));
  EXPECT_THAT(run.out, HasSubstr("updating 'product ID' = BR60"));
  EXPECT_THAT(run.out, HasSubstr("updating 'secure key'"));
  size_t log_end = run.out.find("600\n");
  ASSERT_NE(log_end, std::string::npos);
  EXPECT_THAT(run.out.substr(0, log_end), Not(HasSubstr("k3y-s3cret")));
  EXPECT_THAT(run.out, HasSubstr("600\n{\n    \"radios\": {},\n    \"tlv\": {\n        \"enabled\": true,\n"));
  EXPECT_THAT(run.out, HasSubstr("\"secure_key\": \"k3y-s3cret\""));
  EXPECT_THAT(run.out, HasSubstr("EEPROM_TLV=enabled\nPRODUCT_ID=BR60\nSERIAL_NO=S9\nETH_MAC=02:00:00:00:00:01\n"));

  // The partition image reads back in process.
  nor_flash *nor = nor_flash_new(65536, 4096);
  std::string image = read_text(dir.file("mtd5.img"));
  nor->bytes.assign(image.begin(), image.end());
  eeprom_record record;
  ASSERT_TRUE(eeprom_find(nor, &record));
  EXPECT_EQ(tlv_text(record.table, TLV_SERIAL_NO), "S9");
  flash_dev_close(nor);
}

TEST(EepromE2e, UsageAndMissingRecord) {
  temp_dir dir;
  flash_partition(dir, 5, "hwinfo", NOR, 65536, 4096, 1, '\x55');
  struct usage_case {
    const char *script;
    int status;
    const char *message;
  };
  const usage_case cases[] = {
      {"$UTILBOX eeprom", 1, "Usage: eeprom [options]\n\t-d\tdump board data\n"},
      {"$UTILBOX eeprom -x", 1, "\t-j\tdump to \"/tmp/eeprom.json\"\n"},
      {"$UTILBOX eeprom -u", 1, "Calling tlv write\nUsage: <board-data.cfg>\n"},
      {"$UTILBOX eeprom -j", 1, "Cannot find EEPROM_TLV on the flash\nEEPROM_TLV not found.\n"},
      {"$UTILBOX eeprom -u /srv/missing.cfg", 1, "ERROR: cannot parse board info file\n"},
  };
  for (const usage_case &c : cases) {
    child_result run = flash_run(dir, c.script);
    EXPECT_TRUE(run.exited(c.status)) << c.script;
    EXPECT_THAT(run.err, HasSubstr(c.message)) << c.script;
  }
}

// A damaged record is told apart from a missing one: the reason it was
// refused reaches the operator on standard error, before "not found".
TEST(EepromE2e, RefusedRecordSaysWhy) {
  const std::string header = std::string("QAEE") + '\x16' + std::string(3, '\0') + '\0' + '\x01' + std::string(2, '\0');
  const std::string entry = std::string("\x04\0\x02\0", 4);  // length 4, type 2, no data
  struct refusal_case {
    std::string record;
    const char *reason;
  } cases[] = {
      {header + std::string("\x01\0\0\0", 4) + entry + std::string(2, '\0'),
       "invalid EEPROM content, crc32 does not match.\n"},
      {header + std::string(4, '\0') + entry + std::string(2, '\0'), "malformted data, 2 bytes left.\n"},
  };
  for (const refusal_case &c : cases) {
    temp_dir dir;
    flash_partition(dir, 5, "hwinfo", NOR, 65536, 4096);
    std::string image = read_text(dir.file("mtd5.img"));
    image.replace(0, c.record.size(), c.record);
    dir.write("mtd5.img", image);
    child_result run = flash_run(dir, "$UTILBOX eeprom -j");
    EXPECT_TRUE(run.exited(1)) << run.err;
    EXPECT_EQ(run.err, std::string(c.reason) + "Cannot find EEPROM_TLV on the flash\nEEPROM_TLV not found.\n");
  }
}

}  // namespace

namespace {

// The record is programmed twice in place (its CRC field, the old magic),
// which NAND pages do not allow: a write there is refused, a read is not.
TEST(EepromE2e, NandPartitionIsReadButNotWritten) {
  temp_dir dir;
  flash_partition(dir, 5, "hwinfo", NAND, 131072, 131072, 2048);
  dir.write("board.cfg", "SERIAL_NO=S9\n");
  child_result run = flash_run(dir, "$UTILBOX eeprom -w /srv/board.cfg");
  EXPECT_TRUE(run.exited(1));
  EXPECT_THAT(run.err, HasSubstr("cannot write '/dev/mtd5': the board data is written on NOR flash only\n"));
  EXPECT_EQ(read_text(dir.file("mtd5.img")), std::string(131072, '\xff'));
  run = flash_run(dir, "$UTILBOX eeprom -j && cat /tmp/eeprom.json");
  EXPECT_TRUE(run.exited(0)) << run.err;
  EXPECT_EQ(run.out, "{\n    \"radios\": {},\n    \"tlv\": {}\n}\n");
}

}  // namespace
