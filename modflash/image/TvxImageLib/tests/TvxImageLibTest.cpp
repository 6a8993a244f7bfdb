/*
 * Tests TvxImageLib against a TvxFakeDeviceLister, so no real devices are scanned, and read its
 * log output by capturing stdout. Each test may raise the log verbosity or create the log
 * instance, and TearDown puts both back, so one test's logging setup never leaks into the next.
 */
#include "TvxImageLib.h"
#include "TvxFakeDeviceLister.h"
#include "TvxLog.h"

#include <gtest/gtest.h>

#include <regex>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

class TvxImageLibTest : public testing::Test {
protected:
  // Releasing the log instance and restoring verbosity 1 here keeps the captured-stdout checks of
  // later tests independent of earlier ones.
  void TearDown() override {
    TvxLog::releaseInstance();
    TvxLog::setVerbosity(1);
  }
};

TEST_F(TvxImageLibTest, StartKeepsFlashSizeOverrideAndLogsIt) {
  // Verbosity 2 is raised here so the informational "[INF]" line about the override is printed and
  // can be captured.
  TvxLog::setVerbosity(2);
  TvxImageLib lib(std::make_unique<TvxFakeDeviceLister>(std::vector<TvxDeviceDescription>{}));
  EXPECT_FALSE(lib.isStarted());

  CaptureStdout();
  EXPECT_EQ(lib.start(4096), TVX_LIB_OK);
  std::string log = GetCapturedStdout();
  EXPECT_NE(log.find("[INF]-[       modflash] Setting user specified flash size 4096"),
            std::string::npos)
      << log;
  EXPECT_TRUE(lib.isStarted());
  EXPECT_EQ(lib.flashSizeOverrideKb(), 4096u);

  EXPECT_EQ(lib.stop(), TVX_LIB_OK);
  EXPECT_FALSE(lib.isStarted());

  // A size of 0 means no override, so the second start must print nothing at all and report an
  // override of 0.
  CaptureStdout();
  EXPECT_EQ(lib.start(0), TVX_LIB_OK);
  EXPECT_EQ(GetCapturedStdout(), "");  // detection stays automatic, nothing logged
  EXPECT_EQ(lib.flashSizeOverrideKb(), 0u);
}

TEST_F(TvxImageLibTest, DeviceListComesFromTheListerEachTime) {
  auto lister = std::make_unique<TvxFakeDeviceLister>(std::vector<TvxDeviceDescription>{
      tvxFakeModule("wlan0", "/dev/ttyACM0", "0201", "SN1"),
      tvxFakeModule("", "/dev/ttyACM1", "F001", "")});
  TvxFakeDeviceLister *fake = lister.get();
  TvxImageLib lib(std::move(lister));

  // The vector starts with a stale entry so the size check after the call shows the list is
  // replaced, not appended to.
  std::vector<TvxDeviceDescription> devices{tvxFakeModule("stale", "", "0", "")};
  ASSERT_EQ(lib.deviceList(devices), TVX_LIB_OK);
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].displayName(), "wlan0");
  EXPECT_FALSE(devices[0].isBootloader());
  EXPECT_EQ(devices[1].ttyPath(), "/dev/ttyACM1");
  EXPECT_TRUE(devices[1].isBootloader());

  // The second call must query the lister again (calls() reaches 2) rather than reuse the first
  // result.
  ASSERT_EQ(lib.deviceList(devices), TVX_LIB_OK);
  EXPECT_EQ(devices.size(), 2u);
  EXPECT_EQ(fake->calls(), 2);
}

TEST_F(TvxImageLibTest, FailedScanStillListsWhatItFoundAndWarns) {
  TvxLog::setVerbosity(1);
  // The second constructor argument makes the fake report a failed scan; the devices it still
  // returns must be listed and a "[WRN]" line printed.
  TvxImageLib lib(std::make_unique<TvxFakeDeviceLister>(
      std::vector<TvxDeviceDescription>{tvxFakeModule("wlan0", "", "0201", "")}, false));
  std::vector<TvxDeviceDescription> devices;
  CaptureStdout();
  EXPECT_EQ(lib.deviceList(devices), TVX_LIB_OK);
  std::string log = GetCapturedStdout();
  EXPECT_EQ(devices.size(), 1u);
  EXPECT_NE(log.find("[WRN]"), std::string::npos) << log;
}

TEST_F(TvxImageLibTest, VersionTextNamesLibraryAndBuild) {
  // The version text is the library name, version 0.0.0, a date as a three-letter month,
  // space-padded day and four-digit year, a hh:mm:ss time, then "build".
  EXPECT_TRUE(std::regex_match(
      TvxImageLib::versionText(),
      std::regex(R"(libtvximage: 0\.0\.0 [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} build)")))
      << TvxImageLib::versionText();
}

}  // namespace
