/*
 * Tests the flash streams. TvxFlashDataProvider opens a section by reading its header through the
 * agent in three reads, keeps a copy of the header, and streams the body in agent reads of at most
 * 128 bytes; a rewind replays the header from the copy. TvxFlashValidatingReceiver erases on open,
 * writes each block, verifies it by reading it back, and advances writeAddress only when the block
 * matches.
 */
#include "TvxFakeAgent.h"
#include "TvxFlashDataProvider.h"
#include "TvxFlashLayout.h"
#include "TvxFlashValidatingReceiver.h"
#include "TvxTestImages.h"

#include <gtest/gtest.h>

namespace {

// A firmware section of 300 bytes: 16-byte header, 280 data bytes, trailer.
std::vector<uint8_t> section300() {
  // Header words: signature 11, 0, data size 280, 0; then 284 bytes (280 data plus a 4-byte
  // trailer) bring the section to 300.
  std::vector<uint8_t> bytes;
  tvxPutWord(bytes, 11);
  tvxPutWord(bytes, 0);
  tvxPutWord(bytes, 280);
  tvxPutWord(bytes, 0);
  for (int i = 0; i < 284; ++i) bytes.push_back(static_cast<uint8_t>(i));
  return bytes;
}

// Lengths of the agent's read operations from log index a_from on, to check how the provider
// chunks its device reads.
std::vector<size_t> readLengths(const TvxFakeAgent &a_agent, size_t a_from = 0) {
  std::vector<size_t> lengths;
  for (size_t i = a_from; i < a_agent.m_log.size(); ++i)
    if (a_agent.m_log[i].what == 'r') lengths.push_back(a_agent.m_log[i].length);
  return lengths;
}

TEST(TvxFlashDataProviderTest, StreamsTheSectionThroughTheWindow) {
  TvxFakeAgent agent;
  const std::vector<uint8_t> section = section300();
  agent.place(0, section);
  TvxFlashDataProvider provider(TVX_SECTION_FIRMWARE);
  ASSERT_TRUE(provider.open(agent));
  EXPECT_EQ(provider.sectionSize(), 300u);
  // Signature, rest of the header, the header copy; nothing more yet.
  EXPECT_EQ(readLengths(agent), (std::vector<size_t>{4, 12, 16}));

  // The buffer is prefilled with 0xAA, so both the copied bytes and the zero fill past them are
  // visible.
  std::vector<uint8_t> got(400, 0xAA);
  EXPECT_EQ(provider.read(got.data(), got.size()), 300u);
  EXPECT_EQ(provider.lastCount(), 300u);
  EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 300), section);
  // The rest of the caller's buffer is zero.
  EXPECT_EQ(std::vector<uint8_t>(got.begin() + 300, got.end()), std::vector<uint8_t>(100, 0));
  // Skipping the three header reads, the 284 body bytes arrive in windows of 128, 128 and 28.
  EXPECT_EQ(readLengths(agent, 3), (std::vector<size_t>{128, 128, 28}));
  // At the end, peek gives -1 and read delivers nothing.
  EXPECT_EQ(provider.peek(), -1);
  EXPECT_EQ(provider.read(got.data(), 10), 0u);

  // Rewind: the header comes from the copy, the body is read again.
  ASSERT_TRUE(provider.rewind());
  // The log size is recorded here so the check below shows that the first two bytes come from the
  // header copy, without device reads.
  const size_t before = agent.m_log.size();
  // 11 is the low byte of the signature word.
  EXPECT_EQ(provider.peek(), 11);
  EXPECT_EQ(provider.get(), 11);
  uint8_t byte = 0;
  EXPECT_TRUE(provider.get(byte));
  EXPECT_EQ(byte, 0);
  EXPECT_EQ(agent.m_log.size(), before);
  // The remaining 300 - 2 bytes, with the body read from the device again.
  EXPECT_EQ(provider.read(got.data(), 298), 298u);
  EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 298),
            std::vector<uint8_t>(section.begin() + 2, section.end()));
}

TEST(TvxFlashDataProviderTest, ErasedInvalidOrUnreadableSectionsDoNotOpen) {
  TvxFakeAgent erased;
  EXPECT_FALSE(TvxFlashDataProvider(TVX_SECTION_FIRMWARE).open(erased));
  EXPECT_FALSE(TvxFlashDataProvider(TVX_SECTION_CONFIG).open(erased));
  TvxFakeAgent noSize(0);
  // Without a flash size there is no layout, so the section cannot open.
  EXPECT_FALSE(TvxFlashDataProvider(TVX_SECTION_FIRMWARE).open(noSize));

  // A failed refill keeps what was delivered and stops the stream.
  TvxFakeAgent agent;
  agent.place(0, section300());
  // Operations 1 to 3 are the header reads and 4 is the first refill, so the fifth fails.
  agent.failOperation(5);  // the second refill
  TvxFlashDataProvider provider(TVX_SECTION_FIRMWARE);
  ASSERT_TRUE(provider.open(agent));
  uint8_t buffer[300];
  // 144 = the 16 header bytes from the copy plus the 128 bytes of the first refill.
  EXPECT_EQ(provider.read(buffer, sizeof buffer), 144u);
  EXPECT_FALSE(provider.good());
  // Section byte 143 is body index 127, which section300 fills with the value 127.
  EXPECT_EQ(buffer[143], 127);
  EXPECT_EQ(provider.get(), -1);
}

TEST(TvxFlashValidatingReceiverTest, ErasesTheLargerOfRequestAndSection) {
  // A valid Config section of 0x3000 bytes: data size 0x3000 - 36.
  std::vector<uint8_t> header;
  // Three header words plus five zero words make a 32-byte header; that header, the data and a
  // 4-byte trailer add up to 0x3000.
  tvxPutWord(header, 0x12DB);
  tvxPutWord(header, 0x20);
  tvxPutWord(header, 0x3000 - 36);
  for (int i = 0; i < 5; ++i) tvxPutWord(header, 0);
  struct Case {
    const char *what;
    bool valid;
    uint32_t requested, erased;
  } cases[] = {
      {"valid section, shorter request", true, 0x2000, 0x3000},
      {"valid section, longer request", true, 0x5000, 0x5000},
      {"erased section", false, 0x2000, 0x10000},
  };
  for (const Case &c : cases) {
    TvxFakeAgent agent;
    // 0xE0000 is the Config address in the default agent's layout.
    if (c.valid) agent.place(0xE0000, header);
    TvxFlashValidatingReceiver receiver(TVX_SECTION_CONFIG);
    ASSERT_TRUE(receiver.open(agent, c.requested)) << c.what;
    // The erase is the last operation of open; its length is the larger of the request and the
    // valid section size, or the whole 0x10000 section when the header is erased.
    ASSERT_EQ(agent.m_log.back().what, 'e') << c.what;
    EXPECT_EQ(agent.m_log.back().address, 0xE0000u) << c.what;
    EXPECT_EQ(agent.m_log.back().length, c.erased) << c.what;
    EXPECT_EQ(receiver.writeAddress(), 0xE0000u);
  }
  // More than the section holds, or an erase that fails: not opened.
  TvxFakeAgent agent;
  TvxFlashValidatingReceiver receiver(TVX_SECTION_CONFIG);
  // The request exceeds the 0x10000 Config maximum.
  EXPECT_FALSE(receiver.open(agent, 0x10001));
  agent.m_log.clear();
  agent.failOperation(2);
  EXPECT_FALSE(receiver.open(agent, 0x100));
  // After a failed open, writes are refused.
  EXPECT_FALSE(receiver.write(header.data(), header.size()));
}

TEST(TvxFlashValidatingReceiverTest, WritesVerifiesAndStopsAtAMismatch) {
  TvxFakeAgent agent;
  TvxFlashValidatingReceiver receiver(TVX_SECTION_OTP);
  ASSERT_TRUE(receiver.open(agent, 64));
  const std::vector<uint8_t> block(32, 0x5A);
  ASSERT_TRUE(receiver.write(block.data(), block.size()));
  // A 32-byte block written at the OTP base 0xF0000 moves the address to 0xF0020.
  EXPECT_EQ(receiver.writeAddress(), 0xF0020u);
  EXPECT_EQ(std::vector<uint8_t>(agent.m_flash.begin() + 0xF0000, agent.m_flash.begin() + 0xF0020),
            block);
  // The next read-back comes back with a bit flipped.
  agent.flipReadOperation(agent.m_log.size() + 2);
  EXPECT_FALSE(receiver.write(block.data(), block.size()));
  // A mismatch leaves the write address where it was.
  EXPECT_EQ(receiver.writeAddress(), 0xF0020u);
  // A failed write or read-back also stops without advancing.
  agent.failOperation(agent.m_log.size() + 1);
  EXPECT_FALSE(receiver.write(block.data(), block.size()));
  agent.failOperation(agent.m_log.size() + 2);
  EXPECT_FALSE(receiver.write(block.data(), block.size()));
  EXPECT_EQ(receiver.writeAddress(), 0xF0020u);
}

// The MOTP lives in the Security Bit memory: every access says so.
TEST(TvxFlashValidatingReceiverTest, MotpGoesToTheSecurityBitMemory) {
  TvxFakeAgent agent;
  TvxFlashValidatingReceiver receiver(TVX_SECTION_MOTP);
  ASSERT_TRUE(receiver.open(agent, 0x40));
  const std::vector<uint8_t> block(0x40, 0x11);
  ASSERT_TRUE(receiver.write(block.data(), block.size()));
  // Every operation, including the erase and the read-back, targets the Security Bit memory.
  for (const STvxFakeOperation &operation : agent.m_log)
    EXPECT_EQ(operation.kind, TVX_MEMORY_SECURITY_BIT);
  // The data lands in the security-bit store, not in m_flash.
  EXPECT_EQ(std::vector<uint8_t>(agent.m_securityBits.begin(), agent.m_securityBits.begin() + 0x40),
            block);
  // 0xB1 is one byte over the 0xB0 MOTP maximum.
  EXPECT_FALSE(receiver.open(agent, 0xB1));
}

}  // namespace
