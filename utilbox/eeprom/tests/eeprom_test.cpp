// The board data record: TLV parsing, the board-data file, the record search,
// the applet's outputs and the placement of a rewritten record.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "child.h"
#include "eeprom-misc.h"
#include "eeprom.h"
#include "nor-flash.h"
#include "setboard.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Builds a serialized record from text entries, then writes crc into the 4-byte field at offset
// 12. The tests below treat a field of 0 as one that parses and 1 as one that fails the CRC check.
std::vector<uint8_t> record_of(std::initializer_list<std::pair<uint16_t, std::string>> entries,
                               uint32_t crc = 0) {
  eeprom_table table;
  for (const auto &[type, text] : entries) tlv_store_text(&table, type, text);
  std::vector<uint8_t> record = tlv_serialize(table);
  std::memcpy(record.data() + 12, &crc, 4);
  return record;
}

// Overwrites a 16- or 32-bit field in place, in host byte order, to damage a record at a known
// offset: 4 is the record length, 12 the CRC and 16 the first entry's length.
void put16(std::vector<uint8_t> *r, size_t at, uint16_t v) { std::memcpy(r->data() + at, &v, 2); }
void put32(std::vector<uint8_t> *r, size_t at, uint32_t v) { std::memcpy(r->data() + at, &v, 4); }

TEST(EepromTlv, RecordsThatParseAndRecordsThatDoNot) {
  std::vector<uint8_t> good = record_of({{TLV_PRODUCT_ID, "BR60"}, {TLV_SERIAL_NO, "SN1"}});
  eeprom_table table;
  std::string error;
  ASSERT_TRUE(tlv_parse(good.data(), good.size(), &table, &error)) << error;
  EXPECT_EQ(tlv_text(table, TLV_PRODUCT_ID), "BR60");
  EXPECT_EQ(tlv_serialize(table), good);
  EXPECT_EQ(good.size(), 16u + 12 + 8);  // entries padded to 4
  EXPECT_EQ(good[8], 0);                 // version 1, big-endian
  EXPECT_EQ(good[9], 1);

  struct bad_case {
    const char *what;
    std::function<void(std::vector<uint8_t> *)> damage;
    const char *message;
  };
  // Each case damages its own copy of good, and the messages name the check that refused it: a
  // header under 16 bytes, a length field too large for a header, a length beyond the 36 bytes
  // given, a CRC mismatch, an entry length that cannot hold an entry or runs past the record, and
  // bytes after the last entry.
  const bad_case cases[] = {
      {"CRC field 1", [](auto *r) { put32(r, 12, 1); }, "invalid EEPROM content, crc32 does not match.\n"},
      {"entry length 3", [](auto *r) { put16(r, 16, 3); }, "invalid entry length 3"},
      {"entry past the record", [](auto *r) { put16(r, 16, 200); }, "invalid entry length 200"},
      {"bytes left", [](auto *r) { r->push_back(0); r->push_back(0); put32(r, 4, uint32_t(r->size())); },
       "malformted data, 2 bytes left.\n"},
      {"length past the data", [](auto *r) { put32(r, 4, 4000); }, "read 36 bytes, expected 4000\n"},
      {"length too large", [](auto *r) { put32(r, 4, 70000); }, "invalid EEPROM header.\n"},
      {"short", [](auto *r) { r->resize(10); }, "read(): too short header.\n"},
  };
  for (const bad_case &c : cases) {
    std::vector<uint8_t> record = good;
    c.damage(&record);
    // Prefilled with type 99 so each failure can be seen to leave the output table as it was,
    // neither cleared nor partly filled.
    eeprom_table untouched = {{99, {1}}};
    EXPECT_FALSE(tlv_parse(record.data(), record.size(), &untouched, &error)) << c.what;
    EXPECT_THAT(error, HasSubstr(c.message)) << c.what;
    EXPECT_EQ(untouched.size(), 1u) << c.what;
  }
  // 65536 does not fit a 16-bit type and is refused. An empty value is accepted but adds no entry.
  EXPECT_FALSE(tlv_store(&table, 65536, "x", 1));
  EXPECT_TRUE(tlv_store(&table, 50, "", 0));
  EXPECT_EQ(table.count(50), 0u);
}

// 34 entries are encoded. Decoding keeps the first 33 and reports the count it found in the
// warning.
TEST(EepromTlv, MacListStopsAfter33) {
  eeprom_macs macs;
  for (int i = 0; i < 34; ++i) macs.emplace_back("m" + std::to_string(i), "00:11:22:33:44:" + std::to_string(i));
  std::string warning;
  eeprom_macs read = tlv_macs_decode(tlv_macs_encode(macs), &warning);
  ASSERT_EQ(read.size(), 33u);
  EXPECT_EQ(read[32], macs[32]);
  EXPECT_EQ(warning, "Too many macs in eeprom 34\n");
  // Cutting the last byte makes the only entry's value run past the end, and the decoder then
  // returns no MACs at all rather than a partial list.
  std::vector<uint8_t> cut = tlv_macs_encode({{"a", "b"}});
  cut.resize(cut.size() - 1);  // value past the entry
  EXPECT_TRUE(tlv_macs_decode(cut, &warning).empty());
}

// One file covers each rule of setboard_line: the later SERIAL_NO wins, "PCB" is taken as
// PCB_REVISION, the comment and the line without "=" are skipped, BOGUS is dropped, and the last
// line is read without a newline.
TEST(EepromBoardFile, KeysValuesAndBadLines) {
  temp_dir dir;
  std::string path = dir.write("board.cfg",
                               "# factory data\n"
                               "PRODUCT_ID=BR60\n"
                               "SERIAL_NO=first\n"
                               "SERIAL_NO=second\n"
                               "no equals sign\n"
                               "PCB=rev-b\n"
                               "GENERIC_MAC_lan=00:11:22:33:44:55\n"
                               "SECURE_KEY=s3cret\n"
                               "PCB_PROD_DATE=2024-02-29\n"
                               "BOGUS=1\n"
                               "XTAL_CALIBRATION=12");  // no newline at the end
  board_data board;
  ASSERT_TRUE(setboard_read(path.c_str(), &board));
  EXPECT_EQ(board.values["SERIAL_NO"], "second");
  EXPECT_EQ(board.values["PCB_REVISION"], "rev-b");
  EXPECT_EQ(board.values["XTAL_CALIBRATION"], "12");
  EXPECT_EQ(board.values.count("BOGUS"), 0u);
  ASSERT_EQ(board.macs.size(), 1u);
  EXPECT_EQ(board.macs[0].first, "lan");
  ASSERT_TRUE(board.has_date);
  struct tm expected = {};
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 1 mean February 2024. The date is
  // midnight local time, as parse_date gives for a date with no time.
  expected.tm_year = 124, expected.tm_mon = 1, expected.tm_mday = 29, expected.tm_isdst = -1;
  EXPECT_EQ(board.date, int64_t(mktime(&expected)));

  eeprom_table table;
  ASSERT_TRUE(setboard_apply(board, &table));
  EXPECT_EQ(tlv_text(table, TLV_SERIAL_NO), "second");
  EXPECT_EQ(tlv_text(table, TLV_XTAL_CAPIN), "12");
  // setboard_apply adds the enabled flag, one byte of 1, although no key in the file asks for it.
  EXPECT_EQ(table[TLV_ENABLED], std::vector<uint8_t>{1});

  board_data dates;
  std::string date_file = dir.write("dates.cfg", "PCB_PROD_DATE=yesterday\n");
  // An unparsable date only warns: the read still succeeds and has_date stays false.
  ASSERT_TRUE(setboard_read(date_file.c_str(), &dates));
  EXPECT_FALSE(dates.has_date);
  // A comment of any length is skipped, even with "=" past the 63rd character;
  // a longer KEY=value line refuses the file rather than lose its end.
  std::string long_comment =
      dir.write("comment.cfg", "# " + std::string(70, 'x') + "SERIAL_NO=2\nSERIAL_NO=1\n");
  board_data commented;
  ASSERT_TRUE(setboard_read(long_comment.c_str(), &commented));
  EXPECT_EQ(commented.values, (std::map<std::string, std::string>{{"SERIAL_NO", "1"}}));
  // "PCB_NAME=" plus 60 characters is 69, over the limit of 63, so the read fails. A missing file
  // fails too.
  std::string long_line = dir.write("long.cfg", "PCB_NAME=" + std::string(60, 'x') + "\nSERIAL_NO=1\n");
  board_data refused;
  EXPECT_FALSE(setboard_read(long_line.c_str(), &refused));
  EXPECT_FALSE(setboard_read(dir.file("missing").c_str(), &refused));
}

// Returns a flash of the given size with each block of bytes copied in at its offset. The caller
// closes it.
nor_flash *partition_with(uint64_t size, uint32_t erase_size,
                          std::initializer_list<std::pair<uint64_t, std::vector<uint8_t>>> blocks) {
  nor_flash *nor = nor_flash_new(size, erase_size);
  for (const auto &[offset, bytes] : blocks) std::copy(bytes.begin(), bytes.end(), nor->bytes.begin() + offset);
  return nor;
}

TEST(EepromPartition, RecordSearch) {
  std::vector<uint8_t> record = record_of({{TLV_PRODUCT_ID, "BR60"}});
  std::vector<uint8_t> broken = record;
  put32(&broken, 12, 1);
  struct search_case {
    const char *what;
    nor_flash *nor;
    bool found, present;
    uint64_t offset;
  };
  // A start with no record is found but not present at 0. Bytes at 0 that are neither erased nor a
  // record fail the search. A record with a bad CRC is passed over for a later one. Of two good
  // records the lower is taken. A record at offset 100, off a block boundary, is not seen, so the
  // partition counts as empty.
  const search_case cases[] = {
      {"erased", partition_with(65536, 4096, {}), true, false, 0},
      {"at 8192 behind a broken one", partition_with(65536, 4096, {{4096, broken}, {8192, record}}), true, true, 8192},
      {"first of two", partition_with(65536, 4096, {{12288, record}, {40960, record}}), true, true, 12288},
      {"garbage", partition_with(65536, 4096, {{0, {1, 2, 3}}}), false, false, 0},
      {"not on a boundary, erased start", partition_with(65536, 4096, {{100, record}}), true, false, 0},
  };
  for (const search_case &c : cases) {
    eeprom_record found;
    EXPECT_EQ(eeprom_find(c.nor, &found), c.found) << c.what;
    EXPECT_EQ(found.present, c.present) << c.what;
    EXPECT_EQ(found.offset, c.offset) << c.what;
    flash_dev_close(c.nor);
  }
}

// Every known key plus two named MACs, so the JSON and the shell dump below show each field.
const char BOARD[] =
    "PRODUCT_ID=BR60\nSERIAL_NO=S123\nSECURE_KEY=s3cret-key\nETH_MAC=00:11:22:33:44:55\n"
    "WLAN_MAC=00:11:22:33:44:56\nGENERIC_MAC_lan=00:11:22:33:44:57\nGENERIC_MAC_wan=00:11:22:33:44:58\n"
    "CHIPSET_NAME=TV60\nPCB_NAME=main\nPCB_REVISION=B\nPCB_PROD_DATE=2024-01-02 03:04:05\n"
    "PCB_PROD_LOCATION=Plant 2\nPCB_SN=P42\nOPERATION_MODE=bridge\nXTAL_CALIBRATION=17\n"
    "RADIO_REVISION=r3\nPRODUCTION_DONE=yes\n";

TEST(EepromApplet, UpdateJsonAndShellDump) {
  temp_dir dir;
  std::string board = dir.write("board.cfg", BOARD);
  nor_flash *nor = nor_flash_new_char(65536, 4096);
  eeprom_options options;
  options.update = true;
  options.board_file = board.c_str();
  options.json_path = nullptr;
  std::string json_path = dir.file("eeprom.json");
  options.json_path = json_path.c_str();
  ASSERT_EQ(eeprom_operate(nor, options), 0);  // erased: the record goes to 0
  eeprom_record record;
  ASSERT_TRUE(eeprom_find(nor, &record));
  EXPECT_EQ(record.offset, 0u);

  eeprom_options read;
  read.json = true;
  read.json_path = json_path.c_str();
  ASSERT_EQ(eeprom_operate(nor, read), 0);
  struct stat info;
  ASSERT_EQ(stat(json_path.c_str(), &info), 0);
  // The JSON document, which holds the secret key, is readable by its owner only.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  time_t date = 0;
  struct tm fields = {};
  // 2024-01-02 03:04:05 local time, with tm_mon left at 0 for January. The document shows the date
  // as ctime text without its trailing newline.
  fields.tm_year = 124, fields.tm_mday = 2, fields.tm_hour = 3, fields.tm_min = 4, fields.tm_sec = 5;
  fields.tm_isdst = -1;
  date = mktime(&fields);
  std::string ctime_text = ctime(&date);
  ctime_text.pop_back();
  EXPECT_EQ(read_text(json_path),
            "{\n"
            "    \"radios\": {},\n"
            "    \"tlv\": {\n"
            "        \"enabled\": true,\n"
            "        \"product\": \"BR60\",\n"
            "        \"serial_no\": \"S123\",\n"
            "        \"secure_key\": \"s3cret-key\",\n"
            "        \"eth_mac\": \"00:11:22:33:44:55\",\n"
            "        \"wlan_mac\": \"00:11:22:33:44:56\",\n"
            "        \"macs\": {\n"
            "            \"lan\": \"00:11:22:33:44:57\",\n"
            "            \"wan\": \"00:11:22:33:44:58\"\n"
            "        },\n"
            "        \"pcb\": {\n"
            "            \"chipset\": \"TV60\",\n"
            "            \"name\": \"main\",\n"
            "            \"revision\": \"B\",\n"
            "            \"production_date\": \"" + ctime_text + "\",\n"
            "            \"production_location\": \"Plant 2\",\n"
            "            \"pcb_serial\": \"P42\",\n"
            "            \"radio_revision\": \"r3\",\n"
            "            \"production_done\": \"yes\"\n"
            "        },\n"
            "        \"operation_mode\": \"bridge\",\n"
            "        \"calibration\": {\n"
            "            \"xtal\": \"17\"\n"
            "        }\n"
            "    }\n"
            "}\n");

  // The shell dump runs in a child so its standard output can be captured. It leaves out the
  // secret key that the JSON holds.
  eeprom_options dump;
  dump.dump = true;
  child_result shell = run_child([&] { std::exit(eeprom_operate(nor, dump)); });
  EXPECT_TRUE(shell.exited(0));
  EXPECT_THAT(shell.out, HasSubstr("EEPROM_TLV=enabled\nPRODUCT_ID=BR60\nSERIAL_NO=S123\nETH_MAC="));
  EXPECT_THAT(shell.out, HasSubstr("GENERIC_MAC_wan=00:11:22:33:44:58\nCHIPSET_NAME=TV60\n"));
  EXPECT_THAT(shell.out, HasSubstr("PCB_MF_DATE=" + ctime_text + "\n"));
  EXPECT_THAT(shell.out, Not(HasSubstr("s3cret-key")));

  // An update keeps what the file leaves out and moves the record.
  std::string more = dir.write("more.cfg", "SERIAL_NO=S124\n");
  options.board_file = more.c_str();
  ASSERT_EQ(eeprom_operate(nor, options), 0);
  ASSERT_TRUE(eeprom_find(nor, &record));
  // The new record goes to the next 4096-byte block, keeping PRODUCT_ID from the old record while
  // SERIAL_NO changes.
  EXPECT_EQ(record.offset, 4096u);
  EXPECT_EQ(tlv_text(record.table, TLV_SERIAL_NO), "S124");
  EXPECT_EQ(tlv_text(record.table, TLV_PRODUCT_ID), "BR60");
  // The old record's magic is cleared; nothing was erased.
  EXPECT_EQ(std::vector<uint8_t>(nor->bytes.begin(), nor->bytes.begin() + 4), std::vector<uint8_t>(4, 0));
  EXPECT_EQ(nor->erases, 0u);

  // Overwrite starts from an empty table.
  eeprom_options overwrite;
  overwrite.overwrite = true;
  overwrite.board_file = more.c_str();
  ASSERT_EQ(eeprom_operate(nor, overwrite), 0);
  ASSERT_TRUE(eeprom_find(nor, &record));
  // An absent entry reads as an empty text, so PRODUCT_ID is gone after the overwrite.
  EXPECT_EQ(tlv_text(record.table, TLV_PRODUCT_ID), "");
  EXPECT_EQ(tlv_text(record.table, TLV_SERIAL_NO), "S124");

  // A board file that does not parse writes nothing.
  std::vector<uint8_t> before = nor->bytes;
  // One 80-character line that is not a comment is over the limit, so reading fails, the child
  // exits with 1 and the flash bytes stay as they were.
  std::string bad = dir.write("bad.cfg", std::string(80, 'x') + "\n");
  options.board_file = bad.c_str();
  child_result failed = run_child([&] { std::exit(eeprom_operate(nor, options)); });
  EXPECT_TRUE(failed.exited(1));
  EXPECT_THAT(failed.err, HasSubstr("ERROR: cannot parse board info file\n"));
  EXPECT_EQ(nor->bytes, before);
  flash_dev_close(nor);
}

// A text that is not UTF-8 stays in the document: its UTF-8 characters as
// they are, each other byte "?".
TEST(EepromApplet, TextsThatAreNotUtf8StayInTheJson) {
  eeprom_table table;
  // The literal is split so that \xfc does not take the following "c" as another hex digit.
  tlv_store_text(&table, TLV_PRODUCT_ID, "Br\xfc" "cke");          // Latin-1
  tlv_store_text(&table, TLV_SERIAL_NO, "S\xc3\xa9rie-\xff");   // UTF-8, then a byte that never is
  EXPECT_EQ(eeprom_json(table),
            "{\n    \"radios\": {},\n    \"tlv\": {\n        \"product\": \"Br?cke\",\n"
            "        \"serial_no\": \"S\xc3\xa9rie-?\"\n    }\n}\n");
}

TEST(EepromApplet, CalibrationFlagTakesThePlaceOfItsObject) {
  eeprom_table table;
  const uint8_t on = 1;
  // With a calibration flag stored, "calibration" is printed as true, and the xtal value appears
  // on its own as "xtal" instead of inside a calibration object.
  tlv_store(&table, TLV_CALIBRATION, &on, 1);
  tlv_store_text(&table, TLV_XTAL_CAPIN, "9");
  EXPECT_EQ(eeprom_json(table),
            "{\n    \"radios\": {},\n    \"tlv\": {\n        \"calibration\": true,\n"
            "        \"xtal\": \"9\"\n    }\n}\n");
}

}  // namespace
