// The bounds-checked byte reader.
#include "byte-reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

TEST(ByteReader, ReadsNothingPastItsRange) {
  const uint8_t bytes[] = {0x12, 0x34, 0x56};
  byte_reader r = reader_of(bytes, 3);
  uint32_t u32 = 0;
  // Only three bytes remain, so the four-byte read fails and must leave pos at 0.
  EXPECT_FALSE(reader_get_be32(&r, &u32));
  EXPECT_EQ(r.pos, 0u);  // a failed read does not move
  uint16_t u16 = 0;
  ASSERT_TRUE(reader_get_be16(&r, &u16));
  EXPECT_EQ(u16, 0x1234);
  EXPECT_FALSE(reader_get_be16(&r, &u16));
  const uint8_t *p = nullptr;
  // After the 16-bit read one byte is left, so asking for two fails.
  EXPECT_FALSE(reader_get_bytes(&r, 2, &p));
  uint8_t u8 = 0;
  ASSERT_TRUE(reader_get_u8(&r, &u8));
  EXPECT_EQ(u8, 0x56);
  EXPECT_FALSE(reader_get_u8(&r, &u8));
  EXPECT_EQ(reader_left(&r), 0u);
}

TEST(ByteReader, ByteOrdersAndRangesWithin) {
  const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
  byte_reader r = reader_of(bytes, sizeof bytes);
  uint16_t u16 = 0;
  uint32_t u32 = 0;
  ASSERT_TRUE(reader_get_le16(&r, &u16));
  EXPECT_EQ(u16, 0x0201);
  ASSERT_TRUE(reader_get_le32(&r, &u32));
  // Bytes 3 to 6 read little-endian give 0x06050403, and the reader then sits at its end.
  EXPECT_EQ(u32, 0x06050403u);
  EXPECT_FALSE(reader_get_le16(&r, &u16));
  const uint8_t eight[] = {1, 2, 3, 4, 5, 6, 7, 8};
  byte_reader e = reader_of(eight, 8);
  uint64_t u64 = 0;
  ASSERT_TRUE(reader_get_le64(&e, &u64));
  EXPECT_EQ(u64, 0x0807060504030201u);
  e = reader_of(eight, 8);
  ASSERT_TRUE(reader_get_be64(&e, &u64));
  EXPECT_EQ(u64, 0x0102030405060708u);
  // Seven bytes are one short of either 64-bit read, and both failures leave pos at 0.
  e = reader_of(eight, 7);
  EXPECT_FALSE(reader_get_le64(&e, &u64));
  EXPECT_FALSE(reader_get_be64(&e, &u64));
  EXPECT_EQ(e.pos, 0u);
  uint32_t native = 0x11223344;
  e = reader_of(reinterpret_cast<const uint8_t *>(&native), 4);
  ASSERT_TRUE(reader_get_ne32(&e, &u32));  // as the CPU wrote it
  EXPECT_EQ(u32, 0x11223344u);
  r = reader_of(bytes, sizeof bytes);
  reader_skip_at_most(&r, 2);
  EXPECT_EQ(r.pos, 2u);
  reader_skip_at_most(&r, SIZE_MAX);  // stops at the end
  EXPECT_EQ(r.pos, 6u);
  r = reader_of(bytes, sizeof bytes);
  ASSERT_TRUE(reader_skip(&r, 5));
  // From pos 5 only one byte is left, so skipping two fails and pos stays at 5.
  EXPECT_FALSE(reader_skip(&r, 2));
  EXPECT_EQ(r.pos, 5u);
  struct {
    size_t offset, length;
    bool within;
  } subs[] = {{0, 6, true}, {6, 0, true}, {2, 4, true}, {2, 5, false}, {7, 0, false}, {1, SIZE_MAX, false}};
  for (const auto &c : subs) {
    byte_reader sub = {};
    EXPECT_EQ(reader_sub(&r, c.offset, c.length, &sub), c.within) << c.offset << "+" << c.length;
    if (c.within) {
      // The sub-reader points into the same bytes; nothing is copied.
      EXPECT_EQ(sub.data, bytes + c.offset);
      EXPECT_EQ(sub.len, c.length);
    }
  }
  EXPECT_EQ(r.pos, 5u);  // a range within does not move the reader
}

TEST(ByteReader, TextsEndAtNulOrAtTheRange) {
  // Two NULs in a row yield an empty text, and the final "bc" ends at the range without a NUL.
  const char bytes[] = {'a', '=', '1', '\0', '\0', 'b', 'c'};
  byte_reader r = reader_of(reinterpret_cast<const uint8_t *>(bytes), sizeof bytes);
  const char *text = nullptr;
  size_t length = 0;
  std::vector<std::string> texts;
  while (reader_get_text(&r, &text, &length)) texts.emplace_back(text, length);
  EXPECT_EQ(texts, (std::vector<std::string>{"a=1", "", "bc"}));
  EXPECT_EQ(reader_left(&r), 0u);
}
