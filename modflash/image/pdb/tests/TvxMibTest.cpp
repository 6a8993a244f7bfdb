/*
 * Checks MIB addresses: parsing the command-line form selector-c-g-r-e into a database index and
 * four ids, and adding, finding and removing record entries by such an address. The parse table
 * fixes the exact error texts. It shows that each id piece is read as hexadecimal, with or without
 * 0x, and which ids are refused. The record checks show two things. Removing the last entry under
 * a row also removes the emptied row, group and class. An edited record also serializes and reads
 * back intact.
 */
#include "TvxMemoryDataProvider.h"
#include "TvxMibAddress.h"
#include "TvxPdbFixture.h"
#include "TvxPdbRecord.h"

#include <gtest/gtest.h>

TEST(TvxMibTest, CommandLineAddresses) {
  struct Case {
    const char *argument;
    int database;  // -1: selects none (the session refuses it)
    bool ok;
    TvxMibAddress address;
    const char *error;
  } cases[] = {
      {"1db-60-2-1-6", 0, true, {0x60, 2, 1, 6}, ""},
      {"2db-12-7-1-4", 1, true, {0x12, 7, 1, 4}, ""},
      {"3db-fe-FE-1-a", 2, true, {0xFE, 0xFE, 1, 0xA}, ""},
      {"1DB-60-2-1-6", 0, true, {0x60, 2, 1, 6}, ""},
      {"11db-60-2-1-6", 0, true, {0x60, 2, 1, 6}, ""},
      {"1db-60-2-1-6-7", 0, true, {0x60, 2, 1, 6}, ""},
      {"1db-60-2-1-6-zz-", 0, true, {0x60, 2, 1, 6}, ""},  // nothing after the fifth piece is read
      {"1db-0x60-2-1-0X6", 0, true, {0x60, 2, 1, 6}, ""},
      {"1db", -1, false, {}, "MIB address expect 4 address elements; c-g-r-e"},
      {"1db-60-2-1-6z", -1, false, {}, "Invalid entry id \"6z\" in MIB address 1db-60-2-1-6z"},
      {"1db-60-2-1-0x", -1, false, {}, "Invalid entry id \"0x\" in MIB address 1db-60-2-1-0x"},
      {"1db-0-2-1-6", -1, false, {}, "class id cannot be 0"},
      {"1db-60-ff-1-6", -1, false, {}, "group id cannot be ff"},
      {"1db-60-2-0-6", -1, false, {}, "row id cannot be 0"},
      {"1db-60-2-1-ff", -1, false, {}, "entry id cannot be ff"},
      {"4db-60-2-1-6", -1, true, {0x60, 2, 1, 6}, ""},
      {"db-60-2-1-6", -1, true, {0x60, 2, 1, 6}, ""},
      {"xyz-60-2-1-6", -1, true, {0x60, 2, 1, 6}, ""},
      {"1db-60-2-1", -1, false, {}, "MIB address expect 4 address elements; c-g-r-e"},
      {"1db-100-2-1-6", -1, false, {}, "Invalid class id \"100\" in MIB address 1db-100-2-1-6"},
      {"1db-60-2-1-", -1, false, {}, "Invalid entry id \"\" in MIB address 1db-60-2-1-"},
      {"1db-60-+2-1-6", -1, false, {}, "Invalid group id \"+2\" in MIB address 1db-60-+2-1-6"},
      {"-1db-60-2-1-6", -1, false, {}, "Invalid MIB address -1db-60-2-1-6"},
  };
  // Each case checks the return value and the exact error text, and compares the parsed fields
  // only on success.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.argument);
    TvxMibArgument mib;
    std::string error;
    bool ok = tvxParseMibArgument(c.argument, mib, error);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(error, c.error);
    if (!ok) continue;
    // The selector is the text before the first '-', kept as given in case. It is kept even when
    // it selects no database, as with "4db", "db" or "xyz", which parse but leave database at -1.
    EXPECT_EQ(mib.selector, std::string(c.argument).substr(0, std::string(c.argument).find('-')));
    EXPECT_EQ(mib.database, c.database);
    EXPECT_EQ(mib.address.text(), c.address.text());
  }
  // tvxValidateMibIds checks the id count on its own. Three ids give the same four-element error
  // as an argument with too few pieces.
  std::string error;
  const uint32_t three[] = {1, 2, 3};
  EXPECT_FALSE(tvxValidateMibIds(three, 3, error));
  EXPECT_EQ(error, "MIB address expect 4 address elements; c-g-r-e");
}

TEST(TvxMibTest, AddFindAndRemoveWithUpwardCleanUp) {
  TvxPdbRecord record(TvxPdbHeader::create(0x11DB));
  EXPECT_EQ(record.find({1, 1, 1, 1}), nullptr);  // no classes at all
  const uint8_t data[] = {1, 2, 3};
  ASSERT_NE(record.add({0x60, 2, 1, 6}, data, 3), nullptr);
  ASSERT_NE(record.add({0x60, 3, 1, 1}, data, 1), nullptr);
  ASSERT_NE(record.add({0x61, 1, 1, 1}, data, 0), nullptr);
  EXPECT_EQ(record.add({0x60, 2, 1, 6}, data, 1), nullptr);  // exists already
  EXPECT_EQ(record.find({0x60, 2, 1, 6})->data(), (std::vector<uint8_t>{1, 2, 3}));
  // Class id 0 is refused by add, just as the parser refuses it.
  EXPECT_EQ(record.add({0, 2, 1, 6}, data, 1), nullptr);
  EXPECT_EQ(record.find({0x60, 2, 1, 7}), nullptr);
  EXPECT_EQ(record.find({0x60, 9, 1, 6}), nullptr);

  EXPECT_FALSE(record.remove({0x60, 2, 1, 7}));  // missing level: nothing changes
  // No group 0xFF exists, so remove finds nothing and returns false.
  EXPECT_FALSE(record.remove({0x60, 0xFF, 1, 6}));
  ASSERT_TRUE(record.remove({0x60, 2, 1, 6}));
  // Row and group went with the entry; the class keeps its other group.
  const TvxPdbIdElem *cls = record.classes().find("96");
  ASSERT_NE(cls, nullptr);
  EXPECT_EQ(cls->findChild("2"), nullptr);
  EXPECT_NE(cls->findChild("3"), nullptr);
  ASSERT_TRUE(record.remove({0x60, 3, 1, 1}));
  EXPECT_EQ(record.classes().find("96"), nullptr);  // the class went too
  EXPECT_EQ(record.classes().size(), 1u);
  ASSERT_TRUE(record.remove({0x61, 1, 1, 1}));
  EXPECT_TRUE(record.classes().empty());
}

TEST(TvxMibTest, EditedRecordWritesAndReadsBack) {
  // Read-modify-write as the image library does it.
  auto record = tvxMakeConfigRecord(100);
  const uint8_t data[] = {0xDE, 0xAD};
  // Class 0x62 group 7 lies in the range whose entry ids are stored minus one. Entry 1 is
  // therefore written as 0 and must come back as 1.
  ASSERT_NE(record->add({0x62, 7, 1, 1}, data, 2), nullptr);
  ASSERT_TRUE(record->remove({0x60, 1, 1, 1}));
  std::vector<uint8_t> image;
  ASSERT_TRUE(record->serialize(image));
  TvxMemoryDataProvider provider(image);
  TvxResultsInfo results;
  // Reading back goes through a memory provider over the serialized bytes, so the check covers the
  // full write and read path.
  auto back = TvxPdbRecord::read(provider, results);
  ASSERT_TRUE(back) << results.text();
  EXPECT_EQ(back->find({0x62, 7, 1, 1})->data(), (std::vector<uint8_t>{0xDE, 0xAD}));
  EXPECT_EQ(back->find({0x60, 1, 1, 1}), nullptr);
  EXPECT_NE(back->find({0x60, 1, 1, 2}), nullptr);
}
