/*
 * Checks the byte providers, the memory receiver and the word and string encoding of TvxXmlElem.
 * checkProvider runs one script of peek, get, read and good against whatever provider a factory
 * builds. This holds the stream-backed and memory-backed providers to the same end-of-data and
 * byte-count behaviour. The string checks pin down the big-endian length prefix, the zero padding
 * of the text to a multiple of four bytes, and the 65536-byte limit on both output and input.
 */
#include "TvxMemoryDataProvider.h"
#include "TvxMemoryDataReceiver.h"
#include "TvxWrappedDataProvider.h"
#include "TvxXmlElem.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Both providers must behave alike on the same bytes.
template <class TMake>
void checkProvider(TMake a_make) {
  {
    // An empty source gives -1 from both peek and get and is not good, and the failed get counts
    // zero bytes.
    std::unique_ptr<TvxDataProvider> empty = a_make(std::string());
    EXPECT_EQ(empty->peek(), -1);
    EXPECT_EQ(empty->get(), -1);
    EXPECT_FALSE(empty->good());
    EXPECT_EQ(empty->lastCount(), 0u);
  }
  // The explicit length of 3 keeps all three bytes. The 0xFF byte shows that a real byte of 255 is
  // told apart from the -1 end value.
  std::unique_ptr<TvxDataProvider> provider = a_make(std::string("\x01\xFF\x03", 3));
  EXPECT_TRUE(provider->good());
  EXPECT_EQ(provider->peek(), 0x01);
  EXPECT_EQ(provider->get(), 0x01);
  uint8_t byte = 0;
  // The byte overload reports success through its return value, so 0xFF comes back in the argument
  // and is never mistaken for the end.
  EXPECT_TRUE(provider->get(byte));
  EXPECT_EQ(byte, 0xFF);
  EXPECT_EQ(provider->lastCount(), 1u);
  uint8_t buffer[8] = {};
  EXPECT_EQ(provider->read(buffer, sizeof buffer), 1u);  // more than there is
  // lastCount gives the 1 byte actually read by the short read, not the 8 requested.
  EXPECT_EQ(provider->lastCount(), 1u);
  EXPECT_EQ(buffer[0], 0x03);
  // After a read hits the end, the provider is no longer good and peek returns -1.
  EXPECT_FALSE(provider->good());
  EXPECT_EQ(provider->peek(), -1);
}

}  // namespace

TEST(TvxDataProviderTest, WrappedAndMemoryProvidersReportEndAndCounts) {
  // The streams are owned here, outside the factory, so each one lives on after the factory
  // returns the provider built over it.
  std::vector<std::unique_ptr<std::istringstream>> streams;
  checkProvider([&streams](const std::string &a_bytes) -> std::unique_ptr<TvxDataProvider> {
    streams.push_back(std::make_unique<std::istringstream>(a_bytes));
    return std::make_unique<TvxWrappedDataProvider>(*streams.back());
  });
  std::vector<std::string> buffers;
  // Three-byte strings are held inside the string object itself, so a reallocation of the vector
  // would move their bytes. Reserving room for both strings keeps the pointers given to the memory
  // providers valid.
  buffers.reserve(4);
  checkProvider([&buffers](const std::string &a_bytes) -> std::unique_ptr<TvxDataProvider> {
    buffers.push_back(a_bytes);
    return std::make_unique<TvxMemoryDataProvider>(
        reinterpret_cast<const uint8_t *>(buffers.back().data()), buffers.back().size());
  });
}

TEST(TvxDataProviderTest, MemoryReceiverKeepsBlocksUpToItsLimit) {
  // With a limit of 5, the first 3-byte block fits. A second 3-byte block would make 6 and is
  // refused whole. A 2-byte block then brings the total to exactly 5.
  TvxMemoryDataReceiver receiver(5);
  const uint8_t block[] = {1, 2, 3};
  EXPECT_TRUE(receiver.write(block, 3));
  EXPECT_FALSE(receiver.write(block, 3));
  EXPECT_TRUE(receiver.write(block, 2));
  EXPECT_EQ(receiver.data(), (std::vector<uint8_t>{1, 2, 3, 1, 2}));
}

TEST(TvxDataProviderTest, XmlElemStringsArePaddedAndLimited) {
  std::ostringstream out;
  ASSERT_TRUE(TvxXmlElem::writeWord(out, 0x01020304));
  ASSERT_TRUE(TvxXmlElem::writeString(out, "abcde"));
  // The 16 bytes are the word most significant first, a 4-byte big-endian length of 5, the five
  // characters, and 3 zero bytes up to a 4-byte boundary.
  EXPECT_EQ(out.str(), std::string("\x01\x02\x03\x04\0\0\0\x05" "abcde\0\0\0", 16));

  std::string bytes = out.str();
  TvxMemoryDataProvider in(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
  uint32_t word = 0;
  std::string text;
  ASSERT_TRUE(TvxXmlElem::readWord(in, word));
  ASSERT_TRUE(TvxXmlElem::readString(in, text));
  EXPECT_EQ(word, 0x01020304u);
  EXPECT_EQ(text, "abcde");

  // A longer string is cut to 65536 bytes on output ...
  std::ostringstream longOut;
  testing::internal::CaptureStderr();
  // The write of 65537 characters still succeeds. It logs the truncation to stderr and emits 65536
  // bytes, a multiple of four, so no padding follows.
  ASSERT_TRUE(TvxXmlElem::writeString(longOut, std::string(65537, 'x')));
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "Out truncated string: maximum string length (65536) exceeded - 65537"),
            std::string::npos);
  EXPECT_EQ(longOut.str().size(), 4u + 65536u);
  // The length prefix holds the truncated length, 65536, which is 0x00010000 big-endian.
  EXPECT_EQ(longOut.str().substr(0, 4), std::string("\0\x01\0\0", 4));

  // ... and a length over the limit is refused on input, before any read.
  const uint8_t tooLong[] = {0, 1, 0, 1, 'x'};
  // The length 0x00010001 is 65537, one over the limit. readString fails on the length alone,
  // although one data byte follows.
  TvxMemoryDataProvider tooLongIn(tooLong, sizeof tooLong);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(TvxXmlElem::readString(tooLongIn, text));
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "Err: In truncated string: maximum string length (65536) exceeded - 65537"),
            std::string::npos);
  // A string whose bytes run out is refused too.
  const uint8_t shortString[] = {0, 0, 0, 9, 'a', 'b'};
  // The length says 9, but only 2 bytes follow, so the read runs out.
  TvxMemoryDataProvider shortIn(shortString, sizeof shortString);
  EXPECT_FALSE(TvxXmlElem::readString(shortIn, text));
}
