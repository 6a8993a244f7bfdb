// Erases keep what shares an erase block with their target: section writes
// on 512 KB, 1 MB and 2 MB flashes and range erases leave every byte outside
// the target as it was, and a module that goes silent at any point of an
// erase reports every kept byte it may have lost.
#include "TvxFakeAgent.h"
#include "TvxFlashEraser.h"
#include "TvxFlashLayout.h"
#include "TvxFlashValidatingReceiver.h"
#include "TvxLog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <functional>
#include <iostream>
#include <random>

namespace {

// A flash full of data: random bytes with erased stretches between them.
void fill(TvxFakeAgent &a_agent) {
  std::mt19937 random(7);
  for (size_t at = 0; at < a_agent.m_flash.size(); at += 0x800) {
    const bool erased = random() % 4 == 0;
    for (size_t i = at; i < at + 0x800; ++i)
      a_agent.m_flash[i] = erased ? 0xFF : static_cast<uint8_t>(random());
  }
}

// Offsets outside the target whose bytes differ between the two images.
std::vector<size_t> changedOutside(const std::vector<uint8_t> &a_before, const std::vector<uint8_t> &a_after,
                                   const STvxFlashRange &a_target) {
  std::vector<size_t> changed;
  for (size_t i = 0; i < a_before.size(); ++i)
    if (a_before[i] != a_after[i] && (i < a_target.address || i >= a_target.end())) changed.push_back(i);
  return changed;
}

bool covered(size_t a_offset, const std::vector<STvxFlashRange> &a_ranges) {
  for (const STvxFlashRange &range : a_ranges)
    if (a_offset >= range.address && a_offset < range.end()) return true;
  return false;
}

std::vector<uint8_t> content(size_t a_length) {
  std::vector<uint8_t> bytes(a_length);
  for (size_t i = 0; i < a_length; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  return bytes;
}

// Opens a receiver on the section and writes the content through it.
bool writeSection(TvxFakeAgent &a_agent, int a_section, const std::vector<uint8_t> &a_content,
                  std::vector<STvxFlashRange> &a_unrestored) {
  TvxFlashValidatingReceiver receiver(a_section);
  const bool ok = receiver.open(a_agent, static_cast<uint32_t>(a_content.size())) &&
                  receiver.write(a_content.data(), a_content.size());
  a_unrestored = receiver.unrestored();
  return ok;
}

STvxFlashRange sectionRange(int a_section) {
  uint32_t address = 0;
  EXPECT_TRUE(TvxFlashLayout::sectionAddress(a_section, address));
  return {address, TvxFlashLayout::maximumSize(a_section)};
}

class TvxFlashEraserTest : public testing::Test {
protected:
  // The hundreds of failures below log their errors out of sight.
  // The erasers put their rescue files into the current directory: a fresh
  // one per test.
  void SetUp() override {
    TvxLog::setVerbosity(0);
    TvxLog::getInstance().open("/dev/null", false);
    char pattern[] = "/tmp/tvx-eraser-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
    m_cwd = std::filesystem::current_path();
    std::filesystem::current_path(m_dir);
  }
  void TearDown() override {
    TvxLog::releaseInstance();
    TvxLog::setVerbosity(1);
    TvxFlashLayout::createForSize(1024);
    std::filesystem::current_path(m_cwd);
    std::filesystem::remove_all(m_dir);
  }
  std::string m_dir;
  std::filesystem::path m_cwd;
};

TEST_F(TvxFlashEraserTest, SectionWritesKeepEveryByteOutsideTheSection) {
  for (uint32_t sizeKb : {512u, 1024u, 2048u}) {
    for (int section : {TVX_SECTION_FIRMWARE, TVX_SECTION_CONFIG, TVX_SECTION_OTP}) {
      SCOPED_TRACE(std::to_string(sizeKb) + " KB, " + TvxFlashLayout::sectionName(section));
      TvxFakeAgent agent(sizeKb);
      TvxFlashLayout::createForSize(sizeKb);
      fill(agent);
      const std::vector<uint8_t> before = agent.m_flash;
      const STvxFlashRange target = sectionRange(section);
      const std::vector<uint8_t> bytes = content(section == TVX_SECTION_FIRMWARE ? 70000 : 3000);
      std::vector<STvxFlashRange> unrestored;
      ASSERT_TRUE(writeSection(agent, section, bytes, unrestored));
      EXPECT_TRUE(unrestored.empty());
      EXPECT_EQ(changedOutside(before, agent.m_flash, target), std::vector<size_t>{});
      // The section: the new content, then erased (its old header is no
      // valid one, so all of it was erased).
      std::vector<uint8_t> expected = bytes;
      expected.resize(target.length, 0xFF);
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), agent.m_flash.begin() + target.address));
    }
  }
}

// Kept bytes that cannot be saved to their rescue file (the current
// directory is gone) are not put at risk: the block is not erased.
TEST_F(TvxFlashEraserTest, BlockIsNotErasedWhenItsKeptBytesCannotBeSaved) {
  TvxFakeAgent agent(512);
  fill(agent);
  const std::vector<uint8_t> before = agent.m_flash;
  const std::string gone = m_dir + "/gone";
  std::filesystem::create_directory(gone);
  std::filesystem::current_path(gone);
  std::filesystem::remove(gone);
  TvxFlashEraser eraser(agent, 512 * 1024);
  const STvxFlashRange range{0x7F800, 0x400};
  EXPECT_NE(eraser.erase(TVX_MEMORY_MAIN_FLASH, range.address, range.length, range), TVX_AGENT_OK);
  EXPECT_TRUE(eraser.unrestored().empty());
  EXPECT_EQ(agent.m_flash, before);
  EXPECT_TRUE(std::none_of(agent.m_log.begin(), agent.m_log.end(),
                           [](const STvxFakeOperation &a_op) { return a_op.what == 'e'; }));
}

// The rescue file of an earlier failed erase is never replaced by other
// bytes; one that holds the same bytes is taken as it is and left in place
// for the command that its failure message named.
TEST_F(TvxFlashEraserTest, EarlierRescueFileIsNotReplaced) {
  TvxFakeAgent agent(512);
  std::fill(agent.m_flash.begin() + 0x70000, agent.m_flash.end(), 0xA5);
  const std::vector<uint8_t> before = agent.m_flash;
  const STvxFlashRange range{0x7F800, 0x400}, tail{0x7FC00, 0x400};
  {
    std::ofstream earlier(tvxRescueFileName(tail), std::ios::binary);
    earlier << "the bytes of an earlier erase";
  }
  TvxFlashEraser eraser(agent, 512 * 1024);
  EXPECT_NE(eraser.erase(TVX_MEMORY_MAIN_FLASH, range.address, range.length, range), TVX_AGENT_OK);
  EXPECT_EQ(agent.m_flash, before);
  std::ifstream kept(tvxRescueFileName(tail), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "the bytes of an earlier erase");
  EXPECT_FALSE(std::filesystem::exists(tvxRescueFileName({0x70000, 0xF800})));

  std::ofstream same(tvxRescueFileName(tail), std::ios::binary | std::ios::trunc);
  same << std::string(0x400, static_cast<char>(0xA5));
  same.close();
  EXPECT_EQ(eraser.erase(TVX_MEMORY_MAIN_FLASH, range.address, range.length, range), TVX_AGENT_OK);
  EXPECT_TRUE(std::all_of(agent.m_flash.begin() + range.address, agent.m_flash.begin() + range.end(),
                          [](uint8_t a_byte) { return a_byte == 0xFF; }));
  EXPECT_TRUE(std::filesystem::exists(tvxRescueFileName(tail)));
  EXPECT_FALSE(std::filesystem::exists(tvxRescueFileName({0x70000, 0xF800})));
}

// A rescue file whose bytes the flash no longer holds: while the flash may
// be what an unfinished write-back of it left (every bit the file has set
// still set), the erase waits; once the range was written with other bytes
// since, the file is stale: it is kept aside and the erase goes on.
TEST_F(TvxFlashEraserTest, StaleRescueFileIsSetAsideNotObeyedForever) {
  TvxFakeAgent agent(512);
  const STvxFlashRange range{0x7F800, 0x400}, tail{0x7FC00, 0x400};
  const std::string name = tvxRescueFileName(tail);
  auto writeRescue = [&](uint8_t a_byte) {
    std::ofstream file(name, std::ios::binary | std::ios::trunc);
    file << std::string(tail.length, static_cast<char>(a_byte));
  };
  TvxFlashEraser eraser(agent, 512 * 1024);
  // The flash holds 0xA5 where the file holds 0x25: a write-back that
  // stopped short of clearing bit 7 may have left that.
  std::fill(agent.m_flash.begin() + 0x70000, agent.m_flash.end(), 0xA5);
  writeRescue(0x25);
  const std::vector<uint8_t> before = agent.m_flash;
  EXPECT_NE(eraser.erase(TVX_MEMORY_MAIN_FLASH, range.address, range.length, range), TVX_AGENT_OK);
  EXPECT_EQ(agent.m_flash, before);
  EXPECT_FALSE(std::filesystem::exists(name + ".stale"));

  // 0x5A there has bits cleared that the file has set: written since.
  writeRescue(0x5A);
  EXPECT_EQ(eraser.erase(TVX_MEMORY_MAIN_FLASH, range.address, range.length, range), TVX_AGENT_OK);
  EXPECT_TRUE(std::all_of(agent.m_flash.begin() + range.address, agent.m_flash.begin() + range.end(),
                          [](uint8_t a_byte) { return a_byte == 0xFF; }));
  EXPECT_TRUE(std::all_of(agent.m_flash.begin() + tail.address, agent.m_flash.begin() + tail.end(),
                          [](uint8_t a_byte) { return a_byte == 0xA5; }));
  std::ifstream aside(name + ".stale", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(aside), {}), std::string(tail.length, 0x5A));
  // The run of this erase was written back: its own file is gone.
  EXPECT_FALSE(std::filesystem::exists(name));
}

TEST_F(TvxFlashEraserTest, RangeErasesClearOnlyTheRange) {
  struct Case {
    uint32_t sizeKb;
    STvxFlashRange range;
    bool direct;  // wholly made of blocks: one erase, nothing read or written
  } cases[] = {
      {512, {0x7F800, 0x400}, false},   // both ends of a block kept
      {512, {0x7E000, 0x1000}, false},  // the Config of a small flash
      {512, {0x1F000, 0x2000}, false},  // across a block boundary: two blocks kept in part
      {512, {0x12345, 1}, false},
      {1024, {0xF0000, 0x1000}, false},
      {1024, {0x10000, 0x20000}, true},
      {2048, {0x1E0000, 0x20000}, true},
      {2048, {0x100, 0x1FFF00}, false},  // all but the first 256 bytes
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.sizeKb) + " KB, " + std::to_string(c.range.address) + "+" +
                 std::to_string(c.range.length));
    TvxFakeAgent agent(c.sizeKb);
    fill(agent);
    const std::vector<uint8_t> before = agent.m_flash;
    TvxFlashEraser eraser(agent, uint64_t{c.sizeKb} * 1024);
    ASSERT_EQ(eraser.erase(TVX_MEMORY_MAIN_FLASH, c.range.address, c.range.length, c.range), TVX_AGENT_OK);
    EXPECT_TRUE(eraser.unrestored().empty());
    EXPECT_EQ(changedOutside(before, agent.m_flash, c.range), std::vector<size_t>{});
    EXPECT_TRUE(std::all_of(agent.m_flash.begin() + c.range.address,
                            agent.m_flash.begin() + static_cast<long>(c.range.end()),
                            [](uint8_t a_byte) { return a_byte == 0xFF; }));
    if (c.direct) {
      ASSERT_EQ(agent.m_log.size(), 1u);
      EXPECT_EQ(agent.m_log[0].what, 'e');
      EXPECT_EQ(agent.m_log[0].length, c.range.length);
    }
  }
}

// The module goes silent at every operation of the erase, one run per
// operation: the run fails, and every byte outside the target that changed
// is one the eraser reports as possibly lost.
TEST_F(TvxFlashEraserTest, SilentModuleAtEveryPointReportsWhatItMayHaveLost) {
  struct Scenario {
    const char *what;
    uint32_t sizeKb;
    STvxFlashRange target;
    std::function<bool(TvxFakeAgent &, std::vector<STvxFlashRange> &)> run;
  };
  const std::vector<uint8_t> config = content(3000);
  const std::vector<uint8_t> image = content(70000);
  const Scenario scenarios[] = {
      {"Config write, 512 KB", 512, {0x7E000, 0x1000},
       [&](TvxFakeAgent &a_agent, std::vector<STvxFlashRange> &a_lost) {
         return writeSection(a_agent, TVX_SECTION_CONFIG, config, a_lost);
       }},
      {"Firmware write, 512 KB", 512, {0, 0x7E000},
       [&](TvxFakeAgent &a_agent, std::vector<STvxFlashRange> &a_lost) {
         return writeSection(a_agent, TVX_SECTION_FIRMWARE, image, a_lost);
       }},
  };
  struct RangeScenario {
    uint32_t sizeKb;
    STvxFlashRange range;
  } ranges[] = {{512, {0x7F800, 0x400}}, {1024, {0xEF000, 0x2000}}, {2048, {0x1FFFF0, 0x10}}};
  std::vector<Scenario> all(std::begin(scenarios), std::end(scenarios));
  for (const RangeScenario &r : ranges)
    all.push_back({"range erase", r.sizeKb, r.range,
                   [r](TvxFakeAgent &a_agent, std::vector<STvxFlashRange> &a_lost) {
                     TvxFlashEraser eraser(a_agent, uint64_t{r.sizeKb} * 1024);
                     const int status = eraser.erase(TVX_MEMORY_MAIN_FLASH, r.range.address, r.range.length, r.range);
                     a_lost = eraser.unrestored();
                     return status == TVX_AGENT_OK;
                   }});

  size_t tried = 0, lostData = 0;
  for (const Scenario &s : all) {
    SCOPED_TRACE(std::string(s.what) + " at " + std::to_string(s.target.address));
    TvxFlashLayout::createForSize(s.sizeKb);
    TvxFakeAgent clean(s.sizeKb);
    fill(clean);
    std::vector<STvxFlashRange> unrestored;
    ASSERT_TRUE(s.run(clean, unrestored));
    const size_t operations = clean.m_log.size();
    const size_t firstErase = static_cast<size_t>(
        std::find_if(clean.m_log.begin(), clean.m_log.end(),
                     [](const STvxFakeOperation &a_op) { return a_op.what == 'e'; }) - clean.m_log.begin()) + 1;
    for (size_t point = 1; point <= operations; ++point) {
      TvxFakeAgent agent(s.sizeKb);
      fill(agent);
      const std::vector<uint8_t> before = agent.m_flash;
      agent.goSilentAt(point);
      EXPECT_FALSE(s.run(agent, unrestored)) << "silent at operation " << point;
      const std::vector<size_t> changed = changedOutside(before, agent.m_flash, s.target);
      ++tried;
      if (!changed.empty()) ++lostData;
      for (size_t offset : changed)
        ASSERT_TRUE(covered(offset, unrestored)) << "silent at operation " << point << ": byte 0x"
                                                  << std::hex << offset << " lost without a report";
      if (point < firstErase) {
        EXPECT_EQ(agent.m_flash, before) << "silent at operation " << point;
        EXPECT_TRUE(unrestored.empty()) << "silent at operation " << point;
      }
    }
  }
  std::cout << "Fault points tried: " << tried << ", points that lost data beside the target: " << lostData
            << " (every lost byte reported)" << std::endl;
  RecordProperty("fault_points", static_cast<int>(tried));
  RecordProperty("fault_points_losing_data", static_cast<int>(lostData));
  EXPECT_GT(lostData, 0u);  // the faults did strike between erase and write-back
}

}  // namespace
