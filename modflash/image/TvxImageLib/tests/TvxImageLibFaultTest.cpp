// Every command of an erase that keeps its neighbours fails once, one run
// per command, against the simulated module through each agent: the erase
// fails, and every byte beside the range that the module lost is one the
// library reports (unrestoredRanges). The module answers such a command with
// its error answer instead of carrying it out, as it does when it refuses a
// command; a module that goes silent fails the command the same way after
// the port's 15 s timeout (one such run is among the end-to-end tests).
// Every reported range has its rescue file in the current directory holding
// the bytes it held; a finished erase leaves no rescue file.
#include "TvxFakeDeviceLister.h"
#include "TvxImageLib.h"
#include "TvxLog.h"
#include "TvxSimBackground.h"

#include <gtest/gtest.h>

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

  // Runs the erase against a module whose command number a_failAt (from 0,
  // counted over all commands; -1 for none) fails. Returns the erase's code.
  int run(int a_failAt, std::vector<uint8_t> &a_after, std::vector<STvxFlashRange> &a_unrestored,
          size_t &a_commandsBefore, size_t &a_commandsAfter) {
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
    a_commandsBefore = lines();
    const int status = library.eraseRange(TVX_RANGE.address, TVX_RANGE.length);
    a_commandsAfter = lines();
    a_unrestored = library.unrestoredRanges();
    library.stop();
    sim.stop();
    a_after = readFile(m_dir + "/flash.bin");
    return status;
  }
  size_t lines() const {
    std::ifstream in(m_dir + "/commands.log");
    size_t count = 0;
    for (std::string line; std::getline(in, line);) ++count;
    return count;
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
  std::vector<uint8_t> after;
  std::vector<STvxFlashRange> unrestored;
  size_t first = 0, last = 0;
  ASSERT_EQ(run(-1, after, unrestored, first, last), TVX_LIB_OK);
  for (size_t i = 0; i < after.size(); ++i) {
    const bool inRange = i >= TVX_RANGE.address && i < TVX_RANGE.end();
    ASSERT_EQ(after[i], inRange ? 0xFF : m_flash[i]) << "offset 0x" << std::hex << i;
  }
  ASSERT_GT(last, first);
  EXPECT_EQ(rescueFiles(), 0u) << "a finished erase leaves no rescue file";

  size_t tried = 0, lostData = 0, lostWithoutCopy = 0;
  for (size_t point = first; point < last; ++point) {
    size_t unusedFirst = 0, unusedLast = 0;
    EXPECT_EQ(run(static_cast<int>(point), after, unrestored, unusedFirst, unusedLast), TVX_LIB_ERASE_FAILED)
        << "command " << point;
    ++tried;
    bool lost = false;
    for (size_t i = 0; i < after.size(); ++i) {
      if (after[i] == m_flash[i] || (i >= TVX_RANGE.address && i < TVX_RANGE.end())) continue;
      lost = true;
      bool reported = false;
      for (const STvxFlashRange &range : unrestored) reported |= i >= range.address && i < range.end();
      ASSERT_TRUE(reported) << "command " << point << " lost byte 0x" << std::hex << i << " unreported";
    }
    lostData += lost;
    bool copied = true;
    for (const STvxFlashRange &range : unrestored) {
      const std::vector<uint8_t> rescue = readFile(m_dir + "/" + tvxRescueFileName(range));
      copied &= rescue == std::vector<uint8_t>(m_flash.begin() + range.address, m_flash.begin() + range.end());
    }
    EXPECT_TRUE(copied) << "command " << point << ": a reported range has no true rescue copy";
    EXPECT_EQ(rescueFiles(), unrestored.size()) << "command " << point;
    lostWithoutCopy += lost && !copied;
  }
  std::cout << "Fault points tried: " << tried << " (every command of the erase), points that lost data "
            << "beside the range: " << lostData << " (every lost byte reported), without a rescue copy: "
            << lostWithoutCopy << std::endl;
  RecordProperty("fault_points", static_cast<int>(tried));
  RecordProperty("fault_points_losing_data", static_cast<int>(lostData));
  EXPECT_GT(lostData, 0u);
}

INSTANTIATE_TEST_SUITE_P(BothAgents, TvxImageLibFaultTest,
                         testing::Values(STvxSimConfig::Mode::Bootloader, STvxSimConfig::Mode::Umac),
                         [](const testing::TestParamInfo<STvxSimConfig::Mode> &a_info) {
                           return a_info.param == STvxSimConfig::Mode::Bootloader ? "Bootloader" : "Umac";
                         });

}  // namespace
