/*
 * Tests the file-backed flash and Security Bit memory: a new image is all 0xFF, programming only
 * clears bits, an erase resets exactly one 64 KB block, a page program wraps within its 256-byte
 * page, and the file mirrors memory. The Security Bits are rewritten in place within 176 bytes and
 * refuse writes when locked.
 */
#include "TvxSimFlash.h"
#include "TvxSimSecurityBits.h"
#include "TvxSimTestDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace {

std::vector<uint8_t> fileBytes(const std::string &a_path) {
  std::ifstream in(a_path, std::ios::binary);
  // Reads the whole file as bytes, so a test sees what was persisted rather than what read
  // returns.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class SimFlash : public testing::Test {
protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(m_flash.open(m_dir.file("flash.bin"), 256 * 1024, error)) << error;
  }
  std::vector<uint8_t> at(uint32_t a_address, size_t a_count) {
    std::vector<uint8_t> out(a_count);
    // EXPECT is used because gtest's ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(m_flash.read(a_address, out.data(), a_count));
    return out;
  }
  TvxSimTestDir m_dir;
  TvxSimFlash m_flash;
};

TEST_F(SimFlash, NewFileIsErasedAndProgrammingOnlyClearsBits) {
  EXPECT_EQ(fileBytes(m_dir.file("flash.bin")), std::vector<uint8_t>(256 * 1024, 0xFF));
  const uint8_t first[] = {0xF0, 0x0F};
  const uint8_t second[] = {0x3C, 0xFF};
  ASSERT_TRUE(m_flash.program(0x100, first, 2));
  ASSERT_TRUE(m_flash.program(0x100, second, 2));
  // Programming ANDs the new bytes into the old ones: 0xF0 & 0x3C = 0x30 and 0x0F & 0xFF = 0x0F.
  EXPECT_EQ(at(0x100, 2), (std::vector<uint8_t>{0x30, 0x0F}));
  // The file holds what the flash holds.
  EXPECT_EQ(fileBytes(m_dir.file("flash.bin"))[0x100], 0x30);
}

TEST_F(SimFlash, EraseClearsOnlyTheWholeBlockOfTheAddress) {
  std::vector<uint8_t> zeros(16, 0);
  for (uint32_t address : {0x0FFF0u, 0x10000u, 0x1FFF0u, 0x20000u})
    ASSERT_TRUE(m_flash.programLinear(address, zeros.data(), zeros.size()));
  // 0x12345 lies in block 0x10000–0x1FFFF; the 16 bytes ending at 0xFFFF and those starting at
  // 0x20000 keep their zeros.
  ASSERT_TRUE(m_flash.eraseBlock(0x12345));
  EXPECT_EQ(at(0x0FFF0, 16), zeros);
  EXPECT_EQ(at(0x10000, 16), std::vector<uint8_t>(16, 0xFF));
  EXPECT_EQ(at(0x1FFF0, 16), std::vector<uint8_t>(16, 0xFF));
  EXPECT_EQ(at(0x20000, 16), zeros);
}

TEST_F(SimFlash, PageProgramWrapsInsideItsPageAndAddressesWrapAtTheSize) {
  const uint8_t data[] = {1, 2, 3, 4};
  // The page is 0x100–0x1FF, so the bytes meant for 0x200 and 0x201 land at 0x100 and 0x101.
  ASSERT_TRUE(m_flash.program(0x1FE, data, 4));
  EXPECT_EQ(at(0x1FE, 2), (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(at(0x100, 2), (std::vector<uint8_t>{3, 4}));  // wrapped to the page start
  EXPECT_EQ(at(0x200, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
  // In the 256 KB image, 0x401FE reads the same bytes as 0x1FE.
  EXPECT_EQ(at(0x40000 + 0x1FE, 2), (std::vector<uint8_t>{1, 2}));  // beyond the size
}

TEST(SimFlashFile, PreloadedFileGivesTheSizeAndKeepsItsContent) {
  TvxSimTestDir dir;
  std::vector<char> content(512 * 1024, 0x5A);
  std::ofstream(dir.file("pre.bin"), std::ios::binary).write(content.data(), content.size());
  TvxSimFlash flash;
  std::string error;
  // A size of 0 takes the size from the existing file, here 512 KB.
  ASSERT_TRUE(flash.open(dir.file("pre.bin"), 0, error)) << error;
  EXPECT_EQ(flash.size(), 512u * 1024);
  uint8_t byte = 0;
  ASSERT_TRUE(flash.read(0x7FFFF, &byte, 1));
  EXPECT_EQ(byte, 0x5A);

  TvxSimFlash odd;
  std::ofstream(dir.file("odd.bin"), std::ios::binary).write(content.data(), 1000);
  // A 1000-byte image is not a power of two, so open fails and says so.
  EXPECT_FALSE(odd.open(dir.file("odd.bin"), 0, error));
  EXPECT_NE(error.find("power of two"), std::string::npos);
}

TEST(SimSecurityBits, WritesInPlaceWithinSizeAndRefusesWhenLocked) {
  TvxSimTestDir dir;
  TvxSimSecurityBits bits;
  std::string error;
  ASSERT_TRUE(bits.open(dir.file("sb.bin"), error));
  const uint8_t one[] = {0x00, 0x11};
  const uint8_t two[] = {0xDB, 0x03};
  EXPECT_TRUE(bits.write(0, one, 2));
  EXPECT_TRUE(bits.write(0, two, 2));  // no bit clearing here
  uint8_t out[2];
  ASSERT_TRUE(bits.read(0, out, 2));
  EXPECT_EQ(out[0], 0xDB);
  EXPECT_EQ(out[1], 0x03);
  // 175 + 2 = 177 exceeds 176 bytes and is refused; 174 + 2 = 176 fits.
  EXPECT_FALSE(bits.write(175, two, 2));
  EXPECT_TRUE(bits.write(174, two, 2));
  bits.setLocked(true);
  EXPECT_FALSE(bits.write(0, one, 2));
  // The locked write changed nothing, so the file still holds 0xDB from the last successful write.
  EXPECT_EQ(fileBytes(dir.file("sb.bin")).size(), 176u);
  EXPECT_EQ(fileBytes(dir.file("sb.bin"))[0], 0xDB);
}

}  // namespace
