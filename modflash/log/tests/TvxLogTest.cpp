/*
 * Tests the log through the singleton and captured standard output: level filtering by verbosity,
 * line layout with module padding and cutting, category sub-tags, empty and overlong messages, the
 * hex dump, and the file destination with its header. The fixture releases the singleton before
 * and after each test and resets verbosity to 1, so no test sees another test's open file or
 * verbosity.
 */
#include "TvxLog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

class TvxLogTest : public testing::Test {
protected:
  void SetUp() override { TvxLog::releaseInstance(); }
  void TearDown() override {
    TvxLog::releaseInstance();
    TvxLog::setVerbosity(1);
  }

  // Logs one line at every level and returns what reached standard output.
  static std::string logAllLevels(int a_verbosity) {
    TvxLog::setVerbosity(a_verbosity);
    CaptureStdout();
    TvxLog &log = TvxLog::getInstance();
    log.logError("modflash", "e");
    log.logWarning("modflash", "w");
    log.logInfo("modflash", "i");
    log.logDebug("modflash", "d");
    log.logTrace("modflash", "t");
    // Category 8 is sent in every run; only a verbosity with bit 3 set lets it through, as a
    // second TRC line.
    log.logCategory(8, "modflash", "CSUM", "c");
    return GetCapturedStdout();
  }

  static std::string tags(const std::string &a_out) {
    // Matches the tag right after the stamp's closing bracket, so message text is not counted.
    static const std::regex tag(R"(\]\[(ERR|WRN|INF|DBG|TRC)\])");
    std::string result;
    for (auto it = std::sregex_iterator(a_out.begin(), a_out.end(), tag);
         it != std::sregex_iterator(); ++it)
      result += (*it)[1].str() + " ";
    return result;
  }
};

// Verbosity 7 gives the same five tags as 4, because bits 0 to 2 are masked off for categories.
// Verbosity 16 passes every level (16 >= 4), but its bit is not category 8.
TEST_F(TvxLogTest, LevelFilterFollowsVerbosity) {
  struct Case {
    int verbosity;
    const char *tags;
  } cases[] = {
      {0, "ERR "},
      {1, "ERR WRN "},
      {2, "ERR WRN INF "},
      {3, "ERR WRN INF DBG "},
      {4, "ERR WRN INF DBG TRC "},
      {7, "ERR WRN INF DBG TRC "},
      {8, "ERR WRN INF DBG TRC TRC "},   // 8 also enables category 8
      {16, "ERR WRN INF DBG TRC "},      // another category bit
  };
  for (const Case &c : cases) {
    EXPECT_EQ(tags(logAllLevels(c.verbosity)), c.tags) << "verbosity " << c.verbosity;
  }
}

TEST_F(TvxLogTest, LineLayout) {
  TvxLog::setVerbosity(2);
  CaptureStdout();
  TvxLog::getInstance().logInfo("modflash", "Device PID: %d.", 1234);
  TvxLog::getInstance().logInfo("a-very-long-module-name", "x");
  TvxLog::getInstance().logInfo("", "no module");
  std::string out = GetCapturedStdout();
  // \d{3,4} allows the four-digit 1000 that rounded milliseconds can produce. The module is
  // right-aligned in 15 columns and cut at 15 characters, and an empty module drops its bracket
  // pair.
  std::regex expected(
      R"(\[\d\d:\d\d:\d\d:\d{3,4}\]\[INF\]-\[       modflash\] Device PID: 1234\.
\[\d\d:\d\d:\d\d:\d{3,4}\]\[INF\]-\[a-very-long-mod\] x
\[\d\d:\d\d:\d\d:\d{3,4}\]\[INF\] no module
)");
  EXPECT_TRUE(std::regex_match(out, expected)) << out;
}

TEST_F(TvxLogTest, CategoryLineCarriesSubTag) {
  TvxLog::setVerbosity(8);
  CaptureStdout();
  TvxLog::getInstance().logCategory(8, "modflash", "CSUM", "sum %04X", 0xBEEF);
  TvxLog::getInstance().logCategory(8, "modflash", "LONGSUBTAG", "x");
  TvxLog::getInstance().logCategory(16, "modflash", "CSUM", "not shown");
  std::string out = GetCapturedStdout();
  // The six-column sub-tag field puts two spaces before CSUM, and category lines carry the TRC
  // tag.
  EXPECT_THAT(out, testing::HasSubstr("[TRC]-[       modflash]   CSUM:sum BEEF\n"));
  EXPECT_THAT(out, testing::HasSubstr("[TRC]-[       modflash] LONGSU:x\n"));
  EXPECT_THAT(out, testing::Not(testing::HasSubstr("not shown")));
}

TEST_F(TvxLogTest, EmptyMessageIsMissingLog) {
  CaptureStdout();
  // A message that formats to nothing prints only the missing-log text, without stamp or tags.
  TvxLog::getInstance().logError("modflash", "%s", "");
  EXPECT_EQ(GetCapturedStdout(), " ... missing log\n");
}

TEST_F(TvxLogTest, OverlongMessageIsCutToBuffer) {
  CaptureStdout();
  std::string big(20000, 'x');
  TvxLog::getInstance().logError("modflash", "%s", big.c_str());
  std::string out = GetCapturedStdout();
  // vsnprintf fills the 8192-byte buffer up to 8191 characters, counting the prefix; the newline
  // is added on output.
  EXPECT_EQ(out.size(), 8191u + 1u);  // buffer minus terminator, plus newline
}

TEST_F(TvxLogTest, HexDumpOf17Bytes) {
  TvxLog::setVerbosity(3);
  uint8_t bytes[17];
  for (int i = 0; i < 17; ++i) bytes[i] = static_cast<uint8_t>(0x41 + i);
  // Letters A to Q, with a zero byte in column 1 and 0x7F as the last byte; both show as '.'.
  bytes[1] = 0x00;
  bytes[16] = 0x7F;
  CaptureStdout();
  TvxLog::getInstance().dump(TVX_LOG_DBG, "Block", bytes, sizeof bytes);
  // Verbosity 3 is below TRC (4), so this dump writes nothing.
  TvxLog::getInstance().dump(TVX_LOG_TRC, "hidden", bytes, sizeof bytes);
  std::string out = GetCapturedStdout();
  // The 17th byte starts a second row, padded with 15 empty hex columns of three spaces; the ASCII
  // part lists only real bytes.
  std::string expected =
      "[DBG] Block(17 bytes)\n"
      "    41 00 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50     A.CDEFGHIJKLMNOP\n"
      "    7f " + std::string(15 * 3, ' ') + "    .\n";
  EXPECT_EQ(out, expected);
}

TEST_F(TvxLogTest, FileDestinationWithHeader) {
  // A name of its own: the sanitized and emulated runs of this test run at the same time.
  std::string path = testing::TempDir() + "/tvxlog_test-XXXXXX";
  // mkstemp replaces the XXXXXX in place and creates the file, which open then truncates.
  int fd = mkstemp(path.data());
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_TRUE(TvxLog::getInstance().open(path, false));
  CaptureStdout();
  TvxLog::getInstance().logError("modflash", "to the file");
  // Nothing reaches standard output while the file is open and good.
  EXPECT_EQ(GetCapturedStdout(), "");
  // Releasing the singleton closes the stream, so the file is complete before it is read.
  TvxLog::releaseInstance();

  std::ifstream in(path);
  std::stringstream content;
  content << in.rdbuf();
  unlink(path.c_str());
  // An empty line follows the header, because open writes the header's own newline and then one
  // more.
  std::regex expected(
      R"(Linux Started \d{4}/\d\d/\d\d \d\d:\d\d:\d\d\n\n\[[^\]]+\]\[ERR\]-\[       modflash\] to the file\n)");
  EXPECT_TRUE(std::regex_match(content.str(), expected)) << content.str();
}

TEST_F(TvxLogTest, UnopenableFileFallsBackToStandardOutput) {
  // The failed open leaves the stream closed, so destination falls back to standard output.
  EXPECT_FALSE(TvxLog::getInstance().open("/nonexistent-dir/x.log", true));
  CaptureStdout();
  TvxLog::getInstance().logError("modflash", "still visible");
  EXPECT_THAT(GetCapturedStdout(), testing::HasSubstr("still visible"));
}

}  // namespace
