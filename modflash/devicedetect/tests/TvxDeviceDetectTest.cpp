/*
 * Tests the USB scan against a fake sysfs tree built in a temporary folder, with TvxDeviceDetect
 * pointed at it and "/dev" as the tty directory. Each test adds devices with addDevice and runs
 * discover through the fixture, which captures the log written to stdout. The test then checks the
 * listed descriptions and the log lines.
 */
#include "TvxDeviceDetect.h"
#include "TvxLog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using testing::HasSubstr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
namespace fs = std::filesystem;

namespace {

// A fake sysfs USB device directory in a fresh temporary folder.
class FakeUsbTree : public testing::Test {
protected:
  // Verbosity 4 enables the debug lines the tests match. TearDown restores level 1 and removes the
  // whole tree.
  void SetUp() override {
    char pattern[] = "/tmp/tvx-usbtree-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_root = pattern;
    fs::create_directories(devices());
    TvxLog::setVerbosity(4);
  }
  void TearDown() override {
    TvxLog::setVerbosity(1);
    fs::remove_all(m_root);
  }
  std::string devices() const { return m_root + "/usb/devices"; }

  static void writeFile(const fs::path &a_path, const std::string &a_text) {
    fs::create_directories(a_path.parent_path());
    std::ofstream(a_path) << a_text;
  }
  // One USB device: ids, optional serial, net interfaces and ttys.
  void addDevice(const std::string &a_name, const std::string &a_vendor,
                 const std::string &a_product, const std::string &a_serial = "",
                 std::vector<std::string> a_nets = {}, std::vector<std::string> a_ttys = {}) {
    // An empty vendor, product or serial leaves its file out, which is how an unreadable id is
    // made. The i-th tty goes under interface <name>:1.<i>, matching the "<device>:" prefix that
    // findInterfaceTty looks for.
    fs::path dev = fs::path(devices()) / a_name;
    fs::create_directories(dev);
    if (!a_vendor.empty()) writeFile(dev / "idVendor", a_vendor + "\n");
    if (!a_product.empty()) writeFile(dev / "idProduct", a_product + "\n");
    if (!a_serial.empty()) writeFile(dev / "serial", a_serial + "\n");
    for (const auto &net : a_nets) fs::create_directories(dev / "net" / net);
    for (size_t i = 0; i < a_ttys.size(); ++i)
      fs::create_directories(dev / (a_name + ":1." + std::to_string(i)) / "tty" / a_ttys[i]);
  }
  // Runs discovery, returning the success flag and capturing the log.
  bool discover(int a_mode, TvxDeviceList &a_list,
                std::optional<std::string> a_vendor = std::nullopt,
                std::optional<std::string> a_product = std::nullopt) {
    // stdout is captured only around discover, so m_log holds just this scan's log.
    TvxDeviceDetect detect({devices(), "/dev"});
    CaptureStdout();
    bool ok = detect.discover(a_mode, a_vendor, a_product, a_list);
    m_log = GetCapturedStdout();
    return ok;
  }

  std::string m_root;
  std::string m_log;
};

// usb1 has another vendor and is dropped, yet its path is still logged because every entry is
// logged before it is filtered. f001 is upper-cased to F001, which marks the boot loader.
TEST_F(FakeUsbTree, FindsModuleWithNetTtyAndSerial) {
  addDevice("usb1", "1d6b", "0002");
  addDevice("1-2", "7341", "f001", "SN123", {"wlan2"}, {"ttyACM0"});
  TvxDeviceList list;
  ASSERT_TRUE(discover(TvxDeviceDetect::TVX_SCAN_RADIO_MODULES, list));
  ASSERT_EQ(list.size(), 1u);
  const TvxDeviceDescription &d = *list[0];
  EXPECT_EQ(d.uniqueId(), devices() + "/1-2");
  EXPECT_EQ(d.vendorId(), "7341");
  EXPECT_EQ(d.productId(), "F001");  // upper-cased
  EXPECT_TRUE(d.isBootloader());
  EXPECT_EQ(d.serialNumber(), "SN123");
  EXPECT_EQ(d.netName(), "wlan2");
  EXPECT_EQ(d.ttyPath(), "/dev/ttyACM0");
  EXPECT_THAT(m_log, HasSubstr("Processing USB path " + devices() + "/usb1"));
  EXPECT_THAT(m_log, HasSubstr("  Found Talvex device " + devices() + "/1-2/idVendor"));
  EXPECT_THAT(m_log, HasSubstr("  Device unique identifier set " + devices() + "/1-2"));
  EXPECT_THAT(m_log, HasSubstr("  Device product ID set F001"));
  EXPECT_THAT(m_log, HasSubstr("  Added F001. Devices maintained 1"));
  EXPECT_THAT(m_log, HasSubstr("  Device Serial Number set SN123"));
  EXPECT_THAT(m_log, HasSubstr("  First network device name wlan2 added as net"));
  EXPECT_THAT(m_log, HasSubstr("  Examining for TTY in " + devices() + "/1-2/1-2:1.0/tty"));
  EXPECT_THAT(m_log, HasSubstr("  Added tty device /dev/ttyACM0"));
}

// Every case fails because 1-5 has no idProduct, yet the other devices are still filtered by mode.
// Mode 0 drops the two excluded products and the other vendor; 1 keeps only those two products; 2
// matches the given ids regardless of case. 7, an unlisted mode, keeps every readable device in
// sorted order.
TEST_F(FakeUsbTree, ModeFiltersAndCaseOfIds) {
  addDevice("1-1", "7341", "f002");    // UMAC, lower case
  addDevice("1-2", "7341", "01ca");    // other product of the maker
  addDevice("1-3", "7341", "0100");
  addDevice("1-4", "abcd", "F001");    // other vendor
  addDevice("1-5", "7341", "");        // product id unreadable
  struct Case {
    int mode;
    std::optional<std::string> vendor, product;
    std::vector<std::string> products;
  } cases[] = {
      {0, {}, {}, {"F002"}},
      {1, {}, {}, {"01CA", "0100"}},
      {2, {"ABCD"}, {}, {"F001"}},
      {2, {}, {"01ca"}, {"01CA"}},
      {2, {"7341"}, {"F002"}, {"F002"}},
      {7, {}, {}, {"F002", "01CA", "0100", "F001"}},
  };
  for (const Case &c : cases) {
    TvxDeviceList list;
    // The unreadable product id marks the scan failed but keeps the others.
    EXPECT_FALSE(discover(c.mode, list, c.vendor, c.product)) << c.mode;
    std::vector<std::string> got;
    for (auto &d : list) got.push_back(d->productId());
    EXPECT_EQ(got, c.products) << "mode " << c.mode;
    EXPECT_THAT(m_log, HasSubstr("[ERR]-[       modflash] Error: Product id is unavailable from " +
                                 devices() + "/1-5"));
  }
}

// 2-1 has two interfaces, so ttyACM1 from 2-1:1.0 is kept and ttyACM2 is only warned about. For
// 2-2, tvx0 is skipped silently, wlan0 is taken and wlan1 is warned about. With no serial file,
// the serial stays empty.
TEST_F(FakeUsbTree, NoNetInterfaceTwoTtysAndSkippedNames) {
  addDevice("2-1", "7341", "F001", "", {}, {"ttyACM1", "ttyACM2"});
  addDevice("2-2", "7341", "F002", "", {"tvx0", "wlan0", "wlan1"}, {});
  TvxDeviceList list;
  ASSERT_TRUE(discover(0, list));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->netName(), "");
  EXPECT_EQ(list[0]->ttyPath(), "/dev/ttyACM1");
  EXPECT_EQ(list[0]->serialNumber(), "");
  EXPECT_THAT(m_log, HasSubstr("[WRN]-[       modflash]   Skipped unexpected second tty /dev/ttyACM2"));
  EXPECT_EQ(list[1]->netName(), "wlan0");
  EXPECT_EQ(list[1]->ttyPath(), "");
  EXPECT_THAT(m_log, HasSubstr("[WRN]-[       modflash]   Skip found network device wlan1"));
  EXPECT_THAT(m_log, testing::Not(HasSubstr("tvx0")));
}

// In mode 1, wlan5 is ignored. The tty sits below sub rather than directly in the interface
// directory, where findInterfaceTty would look, yet the level walk still finds it.
TEST_F(FakeUsbTree, ModeOneSearchesTtyAnywhereAndIgnoresNet) {
  addDevice("3-1", "7341", "01CA", "", {"wlan5"});
  fs::create_directories(devices() + "/3-1/3-1:1.2/sub/tty/ttyUSB4");
  TvxDeviceList list;
  ASSERT_TRUE(discover(1, list));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]->ttyPath(), "/dev/ttyUSB4");
  EXPECT_EQ(list[0]->netName(), "");
}

// A missing device directory logs the error and returns false before anything is appended.
TEST_F(FakeUsbTree, MissingDirectoryFailsWithMessage) {
  TvxDeviceDetect detect({m_root + "/none", "/dev"});
  TvxDeviceList list;
  CaptureStdout();
  EXPECT_FALSE(detect.discover(0, std::nullopt, std::nullopt, list));
  EXPECT_THAT(GetCapturedStdout(), HasSubstr("[ERR]-[       modflash] Error: opening dir " + m_root + "/none"));
  EXPECT_TRUE(list.empty());
}

// Only the prefix and suffix are checked, because the middle holds the build date and time.
TEST(TvxDeviceDetectBanner, NamesLibraryAndVersion) {
  std::string banner = TvxDeviceDetect::versionBanner();
  EXPECT_THAT(banner, testing::StartsWith("libtvxdevicedetect: 0.0.0 "));
  EXPECT_THAT(banner, testing::EndsWith(" build"));
}

}  // namespace
