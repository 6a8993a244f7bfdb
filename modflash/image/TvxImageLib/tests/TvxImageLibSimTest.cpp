// The image library against a simulated UMAC module served by a thread of
// the test (a real pseudo-terminal, no namespace): database file joining,
// block writes with progress, backups, MIB edits through the cache, the
// print layout and the codes of operations without a connection.
#include "TvxFakeDeviceLister.h"
#include "TvxImageLib.h"
#include "TvxLog.h"
#include "TvxModuleFixture.h"
#include "TvxPdbFixture.h"
#include "TvxSimBackground.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Returns up to a_count bytes of the file, starting at a_offset. An offset at or past the end, or
// a missing file, gives an empty vector, and a count that runs past the end is clipped.
std::vector<uint8_t> fileBytes(const std::string &a_path, size_t a_offset = 0, size_t a_count = SIZE_MAX) {
  std::ifstream in(a_path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (a_offset >= bytes.size()) return {};
  const size_t count = std::min(a_count, bytes.size() - a_offset);
  return std::vector<uint8_t>(bytes.begin() + static_cast<long>(a_offset),
                              bytes.begin() + static_cast<long>(a_offset + count));
}

// Each test gets a fresh temporary folder, the fixture module files under out/, a simulated UMAC
// module that serves flash.bin and logs its commands, and a library already connected to that
// module.
class TvxImageLibSimTest : public testing::Test {
protected:
  void SetUp() override {
    TvxLog::setVerbosity(0);
    char pattern[] = "/tmp/tvx-imagelib-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
    std::string error;
    // The fixture files that the tests flash and verify are written under out/ before the module
    // starts.
    ASSERT_TRUE(tvxWriteModuleFixture(m_dir + "/out", 20000, error)) << error;
    STvxSimConfig config;
    config.mode = STvxSimConfig::Mode::Umac;
    config.flashPath = m_dir + "/flash.bin";
    config.commandLog = m_dir + "/commands.log";
    config.usb.emplace();
    // The simulated module publishes its USB entries under m_dir. That is why the library below
    // scans m_dir/bus/usb/devices and m_dir/dev instead of the system paths.
    config.usb->root = m_dir;
    ASSERT_TRUE(m_sim.start(config, error)) << error;
    // The fake lister reports no devices, so only the simulated tree under m_dir stands for the
    // bus.
    m_library = std::make_unique<TvxImageLib>(
        std::make_unique<TvxFakeDeviceLister>(std::vector<TvxDeviceDescription>{}),
        STvxUsbScanPaths{m_dir + "/bus/usb/devices", m_dir + "/dev"});
    // Output lines such as the "Flash file" names go to m_out, and the database test reads them
    // back.
    m_library->setOutput(m_out);
    ASSERT_EQ(m_library->start(0), TVX_LIB_OK);
    std::string name;
    uint32_t sizeKb = 0;
    ASSERT_EQ(m_library->open(m_dir + "/dev/ttyACM0", name, sizeKb), TVX_LIB_OK);
    // The offsets checked later (0xE0000 for the config, 0xF0000 for the OTP) are read from this
    // 1024 KB flash.
    EXPECT_EQ(sizeKb, 1024u);
    EXPECT_EQ(m_library->agentName(), "UMAC");
  }
  void TearDown() override {
    // The library is released first, while the simulator serving its connection still runs; the
    // log is released after both.
    m_library.reset();
    m_sim.stop();
    TvxLog::releaseInstance();
    TvxLog::setVerbosity(1);
    std::filesystem::remove_all(m_dir);
  }
  size_t erases() {
    std::ifstream in(m_dir + "/commands.log");
    size_t count = 0;
    // rfind at position 0 is a prefix test, so only logged commands that begin with "erase" are
    // counted. The count lets a test show that refused calls erased nothing.
    for (std::string line; std::getline(in, line);) count += line.rfind("erase", 0) == 0;
    return count;
  }

  std::string m_dir;
  TvxSimBackground m_sim;
  std::unique_ptr<TvxImageLib> m_library;
  std::ostringstream m_out;
};

TEST_F(TvxImageLibSimTest, DatabaseFilesJoinFolderAndDefaultNames) {
  uint32_t written = 0;
  // Kind 1 without names: header and body from the folder, concatenated.
  ASSERT_EQ(m_library->flashDatabases(TVX_KIND_CONFIG, m_dir + "/out", {}, written, true), TVX_LIB_OK);
  const std::vector<uint8_t> config = fileBytes(m_dir + "/out/config.bin");
  EXPECT_EQ(written, config.size());
  EXPECT_EQ(fileBytes(m_dir + "/flash.bin", 0xE0000, config.size()), config);
  // Only the first two output lines are compared: the substring ends just after the second
  // newline.
  EXPECT_EQ(m_out.str().substr(0, m_out.str().find("\n", m_out.str().find("\n") + 1) + 1),
            "Flash file 0: " + m_dir + "/out/persistent_database_1_config_header.bin\n"
            "Flash file 1: " + m_dir + "/out/persistent_database_1_config.bin\n");
  // One name and no folder: the file as it is.
  const std::vector<uint8_t> otp = fileBytes(m_dir + "/out/otp.bin");
  ASSERT_EQ(m_library->flashDatabases(TVX_KIND_OTP, "", {m_dir + "/out/otp.bin"}, written, false), TVX_LIB_OK);
  EXPECT_EQ(fileBytes(m_dir + "/flash.bin", 0xF0000, otp.size()), otp);

  // Refusals come before anything is erased.
  const size_t before = erases();
  // With the body file removed, the default-name lookup in the folder fails with FILE_MISSING.
  std::filesystem::remove(m_dir + "/out/persistent_database_1_config.bin");
  EXPECT_EQ(m_library->flashDatabases(TVX_KIND_CONFIG, m_dir + "/out", {}, written, false),
            TVX_LIB_FILE_MISSING);
  EXPECT_EQ(m_library->flashDatabases(TVX_KIND_CONFIG, "", {"a", "b", "c"}, written, false),
            TVX_LIB_TOO_MANY_DB_FILES);
  EXPECT_EQ(m_library->flashDatabases(5, "", {}, written, false), TVX_LIB_UNKNOWN_DB_KIND);
  EXPECT_EQ(m_library->flashImage("", "", written, false), TVX_LIB_FILE_MISSING);
  EXPECT_EQ(m_library->flashImage(m_dir, "out", written, false), TVX_LIB_FILES_NOT_LOADED);
  EXPECT_EQ(m_library->flashBuffer(7, nullptr, 0, written, false), TVX_LIB_INVALID_SECTION);
  // More than the section holds.
  const std::vector<uint8_t> large(0x10001, 0x11);
  // 0x10001 bytes exceed the config section, and the library answers with RECEIVER_OPEN_FAILED.
  EXPECT_EQ(m_library->flashBuffer(TVX_KIND_CONFIG, large.data(), large.size(), written, false),
            TVX_LIB_RECEIVER_OPEN_FAILED);
  // An unchanged count shows that none of the refusals above reached an erase command on the
  // module.
  EXPECT_EQ(erases(), before);
}

TEST_F(TvxImageLibSimTest, BlocksProgressAndBackups) {
  std::vector<uint8_t> image = fileBytes(m_dir + "/out/image.bin");
  image.resize(20000);
  std::vector<std::vector<uint64_t>> calls;
  m_library->setProgressListener([&calls](int a_kind, int a_direction, uint64_t a_total, uint64_t a_done) {
    calls.push_back({static_cast<uint64_t>(a_kind), static_cast<uint64_t>(a_direction), a_total, a_done});
  });
  uint32_t written = 0;
  ASSERT_EQ(m_library->flashBuffer(TVX_KIND_FIRMWARE, image.data(), image.size(), written, false), TVX_LIB_OK);
  EXPECT_EQ(written, 20000u);
  // Progress starts at 0 and moves in 8192-byte blocks: 0, 8192, 16384, then 20000 for the partial
  // last block. Kind 3 is the firmware kind passed above, and direction 1 marks the write.
  EXPECT_EQ(calls, (std::vector<std::vector<uint64_t>>{
                       {3, 1, 20000, 0}, {3, 1, 20000, 8192}, {3, 1, 20000, 16384}, {3, 1, 20000, 20000}}));

  // The backup copies the section as its header tells (20540 bytes), the
  // erased end that was not written included.
  calls.clear();
  uint32_t bytes = 0;
  std::ostringstream backup;
  ASSERT_EQ(m_library->backupImage(backup, bytes), TVX_LIB_OK);
  EXPECT_EQ(bytes, 20540u);
  std::vector<uint8_t> expected = image;
  // The 540 bytes past the written image read back as erased flash, 0xFF.
  expected.resize(20540, 0xFF);
  const std::string copied = backup.str();
  EXPECT_EQ(std::vector<uint8_t>(copied.begin(), copied.end()), expected);
  ASSERT_FALSE(calls.empty());
  // Only the last call is checked: direction 0 for the read, with total and done both at the
  // header's 20540.
  EXPECT_EQ(calls.back(), (std::vector<uint64_t>{3, 0, 20540, 20540}));

  // An erased section cannot be backed up; an output that takes nothing
  // fails the backup.
  std::ostringstream none;
  // This test never flashed the config section, so its erased content cannot be backed up.
  EXPECT_EQ(m_library->backupDatabase(TVX_KIND_CONFIG, none, bytes), TVX_LIB_DEVICE_FAILURE);
  std::ofstream full("/dev/full", std::ios::binary);
  // The stream is unbuffered, so each write reaches /dev/full at once and fails for lack of space,
  // instead of waiting in a buffer until close.
  full.rdbuf()->pubsetbuf(nullptr, 0);
  EXPECT_EQ(m_library->backupImage(full, bytes), TVX_LIB_OUTPUT_FILE_ERROR);
}

TEST_F(TvxImageLibSimTest, MibEditsGoThroughTheSectionAndTheCache) {
  uint32_t written = 0;
  ASSERT_EQ(m_library->flashDatabases(TVX_KIND_CONFIG, m_dir + "/out", {}, written, false), TVX_LIB_OK);
  const TvxMibAddress radio{0x62, 1, 1, 1};
  uint8_t value[4] = {};
  uint32_t length = 0;
  ASSERT_EQ(m_library->queryMib(TVX_KIND_CONFIG, radio, value, sizeof value, length), TVX_LIB_OK);
  EXPECT_EQ(length, 1u);
  EXPECT_EQ(value[0], TVX_FIXTURE_RADIO_TYPE);
  // A zero-size buffer cannot hold the one-byte value.
  EXPECT_EQ(m_library->queryMib(TVX_KIND_CONFIG, radio, value, 0, length), TVX_LIB_BUFFER_TOO_SMALL);
  // The stored value is one byte long, so a two-byte value is refused.
  EXPECT_EQ(m_library->setMib(TVX_KIND_CONFIG, radio, {1, 2}), TVX_LIB_VALUE_LENGTH_MISMATCH);
  EXPECT_EQ(m_library->setMib(TVX_KIND_CONFIG, {0x62, 1, 1, 9}, {1}), TVX_LIB_MIB_MISSING);
  EXPECT_EQ(m_library->setMib(TVX_KIND_MOTP, radio, {1}), TVX_LIB_UNKNOWN_DB_KIND);
  ASSERT_EQ(m_library->setMib(TVX_KIND_CONFIG, radio, {0x09}), TVX_LIB_OK);
  ASSERT_EQ(m_library->addMib(TVX_KIND_CONFIG, {0x62, 1, 1, 2}, {0xAB, 0xCD}), TVX_LIB_OK);
  // Adding an entry at an address that already holds one fails.
  EXPECT_EQ(m_library->addMib(TVX_KIND_CONFIG, {0x62, 1, 1, 2}, {0xAB}), TVX_LIB_ADD_MIB_FAILED);

  // A fresh connection reads the section again: the edits are on the module.
  m_library->close();
  std::string name;
  uint32_t sizeKb = 0;
  ASSERT_EQ(m_library->open(m_dir + "/dev/ttyACM0", name, sizeKb), TVX_LIB_OK);
  ASSERT_EQ(m_library->queryMib(TVX_KIND_CONFIG, radio, value, sizeof value, length), TVX_LIB_OK);
  EXPECT_EQ(value[0], 0x09);
  ASSERT_EQ(m_library->queryMib(TVX_KIND_CONFIG, {0x62, 1, 1, 2}, value, sizeof value, length), TVX_LIB_OK);
  EXPECT_EQ(length, 2u);
  ASSERT_EQ(m_library->deleteMib(TVX_KIND_CONFIG, {0x62, 1, 1, 2}), TVX_LIB_OK);
  // A second delete of the same entry fails, and the length query that follows finds no MIB.
  EXPECT_EQ(m_library->deleteMib(TVX_KIND_CONFIG, {0x62, 1, 1, 2}), TVX_LIB_DELETE_MIB_FAILED);
  EXPECT_EQ(m_library->queryMibLength(TVX_KIND_CONFIG, {0x62, 1, 1, 2}, length), TVX_LIB_MIB_MISSING);
  // The OTP section is erased: its database cannot be read.
  EXPECT_EQ(m_library->queryMibLength(TVX_KIND_OTP, radio, length), TVX_LIB_INVALID_SECTION);
}

// Lines of 16 bytes that restart at every 128-byte piece of the range.
TEST_F(TvxImageLibSimTest, PrintRangeLayout) {
  // Byte i holds 0x20 + i, so the low bytes print as readable ASCII in the text column.
  std::vector<uint8_t> bytes(0x100);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(0x20 + i);
  uint32_t written = 0;
  ASSERT_EQ(m_library->flashBuffer(TVX_KIND_FIRMWARE, bytes.data(), bytes.size(), written, false), TVX_LIB_OK);
  std::ostringstream text;
  ASSERT_EQ(m_library->printRange(0x8, 0x93, text), TVX_LIB_OK);
  std::vector<std::string> lines;
  std::istringstream in(text.str());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 10u);
  // Offset 0x8 holds 0x20 + 8 = 0x28, which prints as '('.
  EXPECT_EQ(lines[0], "[00000008] 28 29 2A 2B 2C 2D 2E 2F 30 31 32 33 34 35 36 37     ()*+,-./01234567");
  EXPECT_EQ(lines[7].substr(0, 11), "[00000078] ");
  EXPECT_EQ(lines[8].substr(0, 11), "[00000088] ");  // the second piece starts here
  // The short line pads its 13 missing hex columns of three characters each, plus the four-space
  // gap. Bytes 0xB8 and up are not printable ASCII, so the text column shows dots.
  EXPECT_EQ(lines[9], "[00000098] B8 B9 BA " + std::string(13 * 3 + 4, ' ') + "...");
}

// The module (variant TVX4601: hardware 1, product 1) picks key [1][0],
// the one the fixture image is signed with.
TEST_F(TvxImageLibSimTest, VerifiesImagesWithTheModulesKey) {
  uint32_t signature = 0;
  EXPECT_EQ(m_library->verifyImageFile(m_dir + "/out", "image.bin", signature), TVX_LIB_OK);
  std::vector<uint8_t> image = fileBytes(m_dir + "/out/image.bin");
  EXPECT_EQ(m_library->verifyBuffer(image.data(), image.size(), signature), TVX_LIB_OK);
  // Flipping a single bit of the image is enough to break its signature.
  image[100] ^= 0x01;
  EXPECT_EQ(m_library->verifyBuffer(image.data(), image.size(), signature), TVX_LIB_SIGNATURE_FAILED);
  EXPECT_EQ(m_library->verifyImageFile(m_dir + "/out", "missing.bin", signature), TVX_LIB_FILE_MISSING);
  // With an empty folder and the folder path passed as the file name, no image file is found.
  EXPECT_EQ(m_library->verifyImageFile("", m_dir + "/out", signature), TVX_LIB_FILE_MISSING);
}

// Here the library is never started or opened. Some argument checks come before the connection
// check: eraseSection refuses MOTP as an unknown section, and printRange has its own code for a
// missing agent.
TEST(TvxImageLibUnopenedTest, OperationsWithoutAConnection) {
  TvxLog::setVerbosity(0);
  TvxImageLib library(std::make_unique<TvxFakeDeviceLister>(std::vector<TvxDeviceDescription>{}));
  std::ostringstream out;
  uint32_t value = 0;
  EXPECT_EQ(library.flashBuffer(TVX_KIND_CONFIG, nullptr, 0, value, false), TVX_LIB_NOT_CONNECTED);
  EXPECT_EQ(library.printRange(0, 16, out), TVX_LIB_PRINT_WITHOUT_AGENT);
  EXPECT_EQ(library.eraseSection(TVX_KIND_MOTP, value), TVX_LIB_UNKNOWN_ERASE_SECTION);
  EXPECT_EQ(library.eraseRange(0, 16), TVX_LIB_NOT_CONNECTED);
  EXPECT_EQ(library.reset(), TVX_LIB_NOT_CONNECTED);
  EXPECT_EQ(library.queryMibLength(TVX_KIND_OTP, {0x60, 1, 1, 2}, value), TVX_LIB_NOT_CONNECTED);
  bool locked = false;
  // The calls that return a boolean report the missing connection by returning false.
  EXPECT_FALSE(library.securityBitLockQuery(locked));
  EXPECT_FALSE(library.motpAvailable());
  TvxLog::releaseInstance();
  TvxLog::setVerbosity(1);
}

}  // namespace
