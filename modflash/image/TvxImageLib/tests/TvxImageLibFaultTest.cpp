// Every command of an erase that keeps its neighbours fails once, one run
// per command, against the simulated module through each agent: the erase
// fails, and every byte beside the range that the module lost is one the
// library reports (unrestoredRanges). The module answers such a command with
// its error answer instead of carrying it out, as it does when it refuses a
// command; a module that goes silent fails the command the same way after
// the port's 15 s timeout (one such run is among the end-to-end tests).
// Every reported range has its rescue file in the current directory holding
// the bytes it held, and writing the rescue files back (writeFile, the
// command the failure message names) restores every byte beside the range;
// a finished erase leaves no rescue file. With the rescue file switched off
// (MODFLASH_TEST_SWITCH=no-rescue) the same faults must leave lost bytes
// without a copy.
#include "TvxFakeDeviceLister.h"
#include "TvxImageLib.h"
#include "TvxLog.h"
#include "TvxSimBackground.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <iostream>

namespace {

constexpr uint32_t TVX_FLASH_KB = 512;
// Inside the OTP of a 512 KB flash: its block also holds the firmware's tail
// and the Config.
constexpr STvxFlashRange TVX_RANGE{0x7F800, 0x400};

std::vector<uint8_t> readFile(const std::string &a_path) {
  std::ifstream in(a_path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class TvxImageLibFaultTest : public testing::TestWithParam<STvxSimConfig::Mode> {
protected:
  void SetUp() override {
    TvxLog::setVerbosity(0);
    TvxLog::getInstance().open("/dev/null", false);
    char pattern[] = "/tmp/tvx-imagelib-fault-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
    m_cwd = std::filesystem::current_path();
    std::filesystem::current_path(m_dir);  // the rescue files go there
    // Data beside the range: the firmware's tail, the Config, the OTP around it.
    m_flash.assign(TVX_FLASH_KB * 1024, 0xFF);
    for (uint32_t at : {0x70000u, 0x7DFC0u, 0x7E000u, 0x7F7C0u, 0x7FC00u, 0x7FFC0u})
      for (uint32_t i = 0; i < 0x40; ++i) m_flash[at + i] = static_cast<uint8_t>(at >> 8 ^ i);
  }
  void TearDown() override {
    TvxLog::releaseInstance();
    TvxLog::setVerbosity(1);
    std::filesystem::current_path(m_cwd);
    std::filesystem::remove_all(m_dir);
  }

  // What one run left.
  struct STvxRun {
    int status = TVX_LIB_OK;
    std::vector<uint8_t> after;  // the flash after the erase
    std::vector<STvxFlashRange> unrestored;
    bool copied = true;          // every unrestored range's rescue file holds its bytes
    size_t rescueFiles = 0;
    // With a_restore: the flash once each rescue file was written back
    // (writeFile, as the failure message tells the user), and whether
    // every write succeeded.
    std::vector<uint8_t> restored;
    bool restoreOk = true;
    std::string restoreNote;  // each write's code and byte count
    size_t commandsBefore = 0, commandsAfter = 0;
  };

  // Runs the erase against a module whose command number a_failAt (from 0,
  // counted over all commands; -1 for none) fails.
  STvxRun run(int a_failAt, bool a_restore) {
    for (const auto &entry : std::filesystem::directory_iterator(m_dir))
      if (entry.path().filename().string().starts_with("modflash-rescue-")) std::filesystem::remove(entry);
    {
      std::ofstream out(m_dir + "/flash.bin", std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char *>(m_flash.data()), static_cast<long>(m_flash.size()));
    }
    std::filesystem::remove(m_dir + "/commands.log");
    STvxSimConfig config;
    config.mode = GetParam();
    config.flashPath = m_dir + "/flash.bin";
    config.flashSizeKb = TVX_FLASH_KB;
    config.commandLog = m_dir + "/commands.log";
    if (a_failAt >= 0) config.faults = {"error:prefix=,skip=" + std::to_string(a_failAt)};
    config.usb.emplace();
    config.usb->root = m_dir;
    config.usb->product = GetParam() == STvxSimConfig::Mode::Bootloader ? "F001" : "F002";
    TvxSimBackground sim;
    std::string error;
    EXPECT_TRUE(sim.start(config, error)) << error;
    TvxImageLib library(std::make_unique<TvxFakeDeviceLister>(std::vector<TvxDeviceDescription>{}),
                        STvxUsbScanPaths{m_dir + "/bus/usb/devices", m_dir + "/dev"});
    library.start(0);
    std::string name;
    uint32_t sizeKb = 0;
    EXPECT_EQ(library.open(m_dir + "/dev/ttyACM0", name, sizeKb), TVX_LIB_OK);
    STvxRun result;
    result.commandsBefore = lines();
    result.status = library.eraseRange(TVX_RANGE.address, TVX_RANGE.length);
    result.commandsAfter = lines();
    result.unrestored = library.unrestoredRanges();
    result.after = readFile(m_dir + "/flash.bin");
    for (const STvxFlashRange &range : result.unrestored) {
      const std::vector<uint8_t> rescue = readFile(m_dir + "/" + tvxRescueFileName(range));
      result.copied &=
          rescue == std::vector<uint8_t>(m_flash.begin() + range.address, m_flash.begin() + range.end());
    }
    result.rescueFiles = rescueFiles();
    if (a_restore) {
      for (const STvxFlashRange &range : result.unrestored) {
        uint32_t written = 0;
        const int status = library.writeFile(range.address, tvxRescueFileName(range), written, false);
        result.restoreOk &= status == TVX_LIB_OK && written == range.length;
        result.restoreNote += " " + tvxRescueFileName(range) + ": " + std::to_string(status) + ", " +
                              std::to_string(written) + " bytes;";
      }
      result.restored = readFile(m_dir + "/flash.bin");
    }
    library.stop();
    sim.stop();
    return result;
  }
  size_t lines() const {
    std::ifstream in(m_dir + "/commands.log");
    size_t count = 0;
    for (std::string line; std::getline(in, line);) ++count;
    return count;
  }
  // Whether a_flash holds the fixture's bytes everywhere but in the range.
  bool keptBeside(const std::vector<uint8_t> &a_flash) const {
    if (a_flash.size() != m_flash.size()) return false;
    for (size_t i = 0; i < a_flash.size(); ++i)
      if (a_flash[i] != m_flash[i] && (i < TVX_RANGE.address || i >= TVX_RANGE.end())) return false;
    return true;
  }

  // The rescue files in the folder.
  size_t rescueFiles() const {
    size_t count = 0;
    for (const auto &entry : std::filesystem::directory_iterator(m_dir))
      count += entry.path().filename().string().starts_with("modflash-rescue-");
    return count;
  }

  std::string m_dir;
  std::filesystem::path m_cwd;
  std::vector<uint8_t> m_flash;
};

TEST_P(TvxImageLibFaultTest, EveryFailingCommandReportsWhatMayBeLost) {
  const STvxRun good = run(-1, false);
  ASSERT_EQ(good.status, TVX_LIB_OK);
  for (size_t i = 0; i < good.after.size(); ++i) {
    const bool inRange = i >= TVX_RANGE.address && i < TVX_RANGE.end();
    ASSERT_EQ(good.after[i], inRange ? 0xFF : m_flash[i]) << "offset 0x" << std::hex << i;
  }
  ASSERT_GT(good.commandsAfter, good.commandsBefore);
  EXPECT_EQ(good.rescueFiles, 0u) << "a finished erase leaves no rescue file";

  size_t tried = 0, lostData = 0, lostWithoutCopy = 0, restored = 0;
  for (size_t point = good.commandsBefore; point < good.commandsAfter; ++point) {
    const STvxRun r = run(static_cast<int>(point), true);
    EXPECT_EQ(r.status, TVX_LIB_ERASE_FAILED) << "command " << point;
    ++tried;
    bool lost = false;
    for (size_t i = 0; i < r.after.size(); ++i) {
      if (r.after[i] == m_flash[i] || (i >= TVX_RANGE.address && i < TVX_RANGE.end())) continue;
      lost = true;
      bool reported = false;
      for (const STvxFlashRange &range : r.unrestored) reported |= i >= range.address && i < range.end();
      ASSERT_TRUE(reported) << "command " << point << " lost byte 0x" << std::hex << i << " unreported";
    }
    lostData += lost;
    EXPECT_TRUE(r.copied) << "command " << point << ": a reported range has no true rescue copy";
    EXPECT_EQ(r.rescueFiles, r.unrestored.size()) << "command " << point;
    lostWithoutCopy += lost && !r.copied;
    // The rescue files written back restore every byte beside the range.
    EXPECT_TRUE(r.restoreOk) << "command " << point << ": a rescue file could not be written back:"
                             << r.restoreNote;
    EXPECT_TRUE(keptBeside(r.restored)) << "command " << point << ": the rescue files did not restore the flash";
    restored += lost && r.restoreOk && keptBeside(r.restored);
  }
  std::cout << "Fault points tried: " << tried << " (every command of the erase), points that lost data "
            << "beside the range: " << lostData << " (every lost byte reported), without a rescue copy: "
            << lostWithoutCopy << ", restored byte for byte by writing the rescue files back: " << restored
            << std::endl;
  RecordProperty("fault_points", static_cast<int>(tried));
  RecordProperty("fault_points_losing_data", static_cast<int>(lostData));
  EXPECT_GT(lostData, 0u);
  EXPECT_EQ(lostWithoutCopy, 0u);
  EXPECT_EQ(restored, lostData);
}

// The same faults with the rescue file switched off: the proof above must
// find the points whose lost bytes then have no copy.
TEST_P(TvxImageLibFaultTest, WithoutTheRescueFileLostBytesHaveNoCopy) {
  const STvxRun good = run(-1, false);
  ASSERT_EQ(good.status, TVX_LIB_OK);
  ASSERT_EQ(setenv("MODFLASH_TEST_SWITCH", "no-rescue", 1), 0);
  size_t lostWithoutCopy = 0;
  for (size_t point = good.commandsBefore; point < good.commandsAfter; ++point) {
    const STvxRun r = run(static_cast<int>(point), false);
    lostWithoutCopy += !keptBeside(r.after) && !r.copied;
  }
  unsetenv("MODFLASH_TEST_SWITCH");
  std::cout << "mutation: modflash erase beside kept bytes ("
            << (GetParam() == STvxSimConfig::Mode::Bootloader ? "boot loader" : "UMAC")
            << "): no-rescue found " << lostWithoutCopy << " losses" << std::endl;
  EXPECT_GT(lostWithoutCopy, 0u);
}

INSTANTIATE_TEST_SUITE_P(BothAgents, TvxImageLibFaultTest,
                         testing::Values(STvxSimConfig::Mode::Bootloader, STvxSimConfig::Mode::Umac),
                         [](const testing::TestParamInfo<STvxSimConfig::Mode> &a_info) {
                           return a_info.param == STvxSimConfig::Mode::Bootloader ? "Bootloader" : "Umac";
                         });

}  // namespace
