// Keys of id elements: an id and a name that reads as the same decimal text
// are one key, any other text is not; the index of short and long lists and
// its state after a removal.
#include "TvxPdbEntry.h"
#include "TvxPdbIdElem.h"

#include <gtest/gtest.h>

namespace {

std::unique_ptr<TvxPdbIdElem> entry(uint8_t a_id, const std::string &a_name = {}) {
  return std::make_unique<TvxPdbEntry>(a_id, a_name);
}

class TvxKeyedListTest : public ::testing::TestWithParam<unsigned> {
protected:
  // A row with entries 1 to GetParam() and the named entries "seven",
  // "07" and "300".
  void SetUp() override {
    for (unsigned id = 1; id <= GetParam(); ++id)
      ASSERT_NE(m_row.addChild(entry(static_cast<uint8_t>(id)), &m_results), nullptr);
    for (const char *name : {"seven", "07", "300"})
      ASSERT_NE(m_row.addChild(entry(0, name), &m_results), nullptr);
    ASSERT_TRUE(m_results.warnings().empty());
  }

  TvxPdbIdElem m_row{TvxPdbIdElem::TVX_LEVEL_ROW, 1};
  TvxResultsInfo m_results;
};

TEST_P(TvxKeyedListTest, FindsByIdTextAndName) {
  const unsigned count = GetParam();
  EXPECT_EQ(m_row.children().size(), count + 3);
  for (unsigned id = 1; id <= count; ++id)
    EXPECT_EQ(m_row.findChild(std::to_string(id)), m_row.children().items()[id - 1].get()) << id;
  for (const char *name : {"seven", "07", "300"}) {
    TvxPdbIdElem *found = m_row.findChild(name);
    ASSERT_NE(found, nullptr) << name;
    EXPECT_EQ(found->name(), name);
  }
  for (const char *absent : {"0", "007", "+7", "", "256", "1000", "eight", "-1"})
    EXPECT_EQ(m_row.findChild(absent), nullptr) << absent;
  EXPECT_EQ(m_row.findChild(std::to_string(count + 1)), nullptr);
}

TEST_P(TvxKeyedListTest, NameThatReadsAsAnIdIsThatIdsDuplicate) {
  // "7" is entry 7's key; "070" and "7 " are other keys.
  TvxPdbIdElem *first = m_row.findChild("7");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(m_row.addChild(entry(0, "7"), &m_results), first);
  ASSERT_EQ(m_results.warnings().size(), 1u);
  EXPECT_EQ(m_results.warnings()[0],
            "[WRN] Duplicate-Detection: 1-7 Duplicate entry detected and will be ignored.");
  EXPECT_EQ(m_row.addChild(entry(7), &m_results), first);
  EXPECT_EQ(m_row.addChild(entry(0, "seven"), &m_results), m_row.findChild("seven"));
  EXPECT_EQ(m_results.warnings().size(), 3u);
  EXPECT_NE(m_row.addChild(entry(0, "070"), &m_results), first);
  EXPECT_NE(m_row.addChild(entry(0, "7 "), &m_results), first);
  EXPECT_EQ(m_results.warnings().size(), 3u);
  EXPECT_EQ(m_row.children().size(), GetParam() + 5);
}

TEST_P(TvxKeyedListTest, RemovalKeepsTheOthersFindable) {
  const unsigned count = GetParam();
  ASSERT_NE(m_row.removeChild("5"), nullptr);
  ASSERT_NE(m_row.removeChild("07"), nullptr);
  EXPECT_EQ(m_row.removeChild("5"), nullptr);
  EXPECT_EQ(m_row.findChild("5"), nullptr);
  EXPECT_EQ(m_row.findChild("07"), nullptr);
  for (unsigned id = 1; id <= count; ++id) {
    if (id == 5) continue;
    TvxPdbIdElem *found = m_row.findChild(std::to_string(id));
    ASSERT_NE(found, nullptr) << id;
    EXPECT_EQ(found->id(), id);
  }
  EXPECT_EQ(m_row.findChild("seven")->name(), "seven");
  EXPECT_EQ(m_row.findChild("300")->name(), "300");
  // Added again, they go to the end of the list.
  TvxPdbIdElem *five = m_row.addChild(entry(5), &m_results);
  TvxPdbIdElem *zeroSeven = m_row.addChild(entry(0, "07"), &m_results);
  EXPECT_EQ(m_row.children().items().back().get(), zeroSeven);
  EXPECT_EQ(m_row.findChild("5"), five);
  EXPECT_EQ(m_row.findChild("07"), zeroSeven);
  EXPECT_TRUE(m_results.warnings().empty());
}

// 8 children are searched directly, 40 and 252 through the index.
INSTANTIATE_TEST_SUITE_P(ListLengths, TvxKeyedListTest, ::testing::Values(8u, 40u, 252u));

}  // namespace
