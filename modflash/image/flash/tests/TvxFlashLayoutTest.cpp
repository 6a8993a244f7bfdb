/*
 * Tests TvxFlashLayout. createForSize picks per-size tables of section addresses and maximum
 * sizes, and the static queries then answer for the size created last. createForAgent takes its
 * size from the agent, or from a global override when one is set. determineSectionSize reads a
 * section header through the agent and returns 0 for a valid section, -1 for erased firmware, -2
 * for an invalid header and -3 for an unknown type or a failed read.
 */
#include "TvxFakeAgent.h"
#include "TvxFlashLayout.h"
#include "TvxPdbFixture.h"
#include "TvxTestImages.h"

#include <gtest/gtest.h>

namespace {

TEST(TvxFlashLayoutTest, TablesFollowTheFlashSize) {
  struct Row {
    uint32_t sizeKb, config, otp, databaseMaximum;
  } rows[] = {
      {512, 0x7E000, 0x7F000, 0x1000},
      {1024, 0xE0000, 0xF0000, 0x10000},
      {2048, 0x1E0000, 0x1F0000, 0x10000},
  };
  for (const Row &row : rows) {
    auto layout = TvxFlashLayout::createForSize(row.sizeKb);
    ASSERT_NE(layout, nullptr);
    // Set to a value no table holds, so each check below proves that sectionAddress wrote the
    // address, including the 0 of Firmware and MOTP.
    uint32_t address = 1;
    ASSERT_TRUE(TvxFlashLayout::sectionAddress(TVX_SECTION_CONFIG, address));
    EXPECT_EQ(address, row.config) << row.sizeKb;
    ASSERT_TRUE(TvxFlashLayout::sectionAddress(TVX_SECTION_OTP, address));
    EXPECT_EQ(address, row.otp) << row.sizeKb;
    ASSERT_TRUE(TvxFlashLayout::sectionAddress(TVX_SECTION_FIRMWARE, address));
    EXPECT_EQ(address, 0u);
    ASSERT_TRUE(TvxFlashLayout::sectionAddress(TVX_SECTION_MOTP, address));
    EXPECT_EQ(address, 0u);
    // Firmware fills the flash up to the Config section: at 1024 KB it may take 0xE0000 bytes,
    // exactly where Config starts.
    EXPECT_EQ(TvxFlashLayout::maximumSize(TVX_SECTION_FIRMWARE), row.config);
    EXPECT_EQ(TvxFlashLayout::maximumSize(TVX_SECTION_CONFIG), row.databaseMaximum);
    EXPECT_EQ(TvxFlashLayout::maximumSize(TVX_SECTION_OTP), row.databaseMaximum);
    // The MOTP limit is the same for every flash size.
    EXPECT_EQ(TvxFlashLayout::maximumSize(TVX_SECTION_MOTP), 0xB0u);
  }
  uint32_t address = 7;
  // An unknown type returns false and leaves the output untouched.
  EXPECT_FALSE(TvxFlashLayout::sectionAddress(4, address));
  EXPECT_EQ(address, 7u);
  EXPECT_EQ(TvxFlashLayout::maximumSize(4), 0u);
  EXPECT_STREQ(TvxFlashLayout::sectionName(0), "Firmware");
  EXPECT_STREQ(TvxFlashLayout::sectionName(1), "Config");
  EXPECT_STREQ(TvxFlashLayout::sectionName(2), "OTP");
  EXPECT_STREQ(TvxFlashLayout::sectionName(3), "MOTP");
  EXPECT_STREQ(TvxFlashLayout::sectionName(-1), "Unknown section");
  EXPECT_TRUE(TvxFlashLayout::isSecurityBitSection(3));
  EXPECT_FALSE(TvxFlashLayout::isSecurityBitSection(2));
  // Only the sizes in the table give a layout; 4 KB gives none.
  EXPECT_EQ(TvxFlashLayout::createForSize(4), nullptr);
}

TEST(TvxFlashLayoutTest, LayoutFromTheAgentOrItsOverride) {
  TvxFakeAgent unknown(0);
  // An agent that reports size 0 gives no layout while no override is set.
  EXPECT_EQ(TvxFlashLayout::createForAgent(unknown), nullptr);
  TvxFakeAgent agent(2048);
  auto layout = TvxFlashLayout::createForAgent(agent);
  ASSERT_NE(layout, nullptr);
  EXPECT_EQ(layout->flashSizeKb(), 2048u);
  TvxAgent::setFlashSizeOverrideKb(512);
  layout = TvxFlashLayout::createForAgent(unknown);
  // The override is cleared before the assertion, so a failed ASSERT cannot leave it set for later
  // tests.
  TvxAgent::setFlashSizeOverrideKb(0);
  ASSERT_NE(layout, nullptr);
  EXPECT_EQ(layout->flashSizeKb(), 512u);
}

// Expected outcome of determineSectionSize for one section type and content: the return code, the
// reported size and the header size.
struct SizeCase {
  const char *what;
  int type;
  std::vector<uint8_t> content;  // placed at the section address
  int result;
  uint32_t size;
  uint32_t headerSize;
};

TEST(TvxFlashLayoutTest, DetermineSectionSizeFromTheHeader) {
  const std::vector<uint8_t> image = tvxMakeSignedImage({100});
  const std::vector<uint8_t> config = tvxBuildConfigPdb(20);
  std::vector<uint8_t> badFirmware = image;
  badFirmware[0] = 12;
  std::vector<uint8_t> oversized = image;  // data size beyond the section
  // Byte 10 is the third byte of the data-size word at offset 8, so the size grows by at least
  // 0x7F0000, far beyond the 0xE0000 firmware section.
  oversized[10] = 0x7F;
  // On failure, size falls back to the section maximum. Erased Config reports header size 0 and
  // -2, while erased firmware reports 16 and -1.
  const SizeCase cases[] = {
      {"valid firmware", TVX_SECTION_FIRMWARE, image, 0, static_cast<uint32_t>(image.size()), 16},
      {"erased firmware", TVX_SECTION_FIRMWARE, {}, -1, 0xE0000, 16},
      {"firmware signature 12", TVX_SECTION_FIRMWARE, badFirmware, -2, 0xE0000, 16},
      {"firmware too large", TVX_SECTION_FIRMWARE, oversized, -2, 0xE0000, 16},
      {"valid Config", TVX_SECTION_CONFIG, config, 0, static_cast<uint32_t>(config.size()), 32},
      {"erased Config", TVX_SECTION_CONFIG, {}, -2, 0x10000, 0},
      {"firmware in the OTP", TVX_SECTION_OTP, image, -2, 0x10000, 32},
  };
  for (const SizeCase &c : cases) {
    // Each case gets a fresh 1024 KB agent, so earlier content and log entries do not carry over.
    TvxFakeAgent agent(1024);
    auto layout = TvxFlashLayout::createForAgent(agent);
    uint32_t base = 0;
    TvxFlashLayout::sectionAddress(c.type, base);
    agent.place(base, c.content);
    // address starts at 1 so that the check below proves it was set to the section base, which is
    // 0 for firmware.
    uint32_t address = 1, headerSize = 0, size = 0;
    EXPECT_EQ(TvxFlashLayout::determineSectionSize(agent, c.type, address, headerSize, size), c.result)
        << c.what;
    EXPECT_EQ(address, base) << c.what;
    EXPECT_EQ(size, c.size) << c.what;
    EXPECT_EQ(headerSize, c.headerSize) << c.what;
  }

  TvxFakeAgent agent(1024);
  uint32_t address = 0, headerSize = 0, size = 0;
  // An unknown type is rejected before any device access.
  EXPECT_EQ(TvxFlashLayout::determineSectionSize(agent, 4, address, headerSize, size), -3);
  EXPECT_TRUE(agent.m_log.empty());  // no read on the device
  agent.failOperation(1);
  // Failing either the signature read or the following header read gives -3.
  EXPECT_EQ(TvxFlashLayout::determineSectionSize(agent, 0, address, headerSize, size), -3);
  agent.failOperation(3);  // the header read after the signature
  EXPECT_EQ(TvxFlashLayout::determineSectionSize(agent, 0, address, headerSize, size), -3);
}

}  // namespace
