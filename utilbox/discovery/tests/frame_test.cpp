// The frame builder and the TLV headers.
#include <gtest/gtest.h>

#include <vector>

#include "frame.h"
#include "tlv-reader.h"

// Multi-byte puts are big-endian. frame_set_u16 at offset 1 overwrites 0x02 0x03 in place and
// leaves len at 7.
TEST(FrameBuilder, WritesBigEndianAndPatches) {
  frame f;
  frame_init(&f);
  frame_put_u8(&f, 0x01);
  frame_put_u16(&f, 0x0203);
  frame_put_u32(&f, 0x04050607);
  frame_set_u16(&f, 1, 0xA0B0);
  EXPECT_EQ(std::vector<uint8_t>(f.data, f.data + f.len),
            (std::vector<uint8_t>{0x01, 0xA0, 0xB0, 0x04, 0x05, 0x06, 0x07}));
}

// A frame holds exactly FRAME_MAX bytes. One more byte, or a u16 when only one byte is free, ends
// the process with status 1.
TEST(FrameBuilder, FillsToTheLastByteAndRefusesOneMore) {
  frame f;
  frame_init(&f);
  std::vector<uint8_t> block(FRAME_MAX - 1, 0x5A);
  frame_put(&f, block.data(), block.size());
  frame_put_u8(&f, 0xFF);
  EXPECT_EQ(f.len, FRAME_MAX);
  EXPECT_EXIT(frame_put_u8(&f, 0), testing::ExitedWithCode(1), "packet length exceeeds max:1400\\.");
  frame_init(&f);
  frame_put(&f, block.data(), block.size());
  EXPECT_EXIT(frame_put_u16(&f, 0), testing::ExitedWithCode(1), "packet length exceeeds max:1400\\.");
}

// The limit itself passes, while 513 is fatal.
TEST(FrameBuilder, ValueLengthLimit) {
  frame_check_value(FRAME_VALUE_MAX, FRAME_VALUE_MAX);
  EXPECT_EXIT(frame_check_value(513, FRAME_VALUE_MAX), testing::ExitedWithCode(1),
              "invalid value length: 513");
}

struct tlv_case {
  const char *name;
  tlv_format format;
  std::vector<uint8_t> bytes;
  tlv_next_result result;
  unsigned type;
  size_t value_length;
};

// LLDP packs 7 bits of type and 9 of length, so 0x0A 0x03 gives type 5, length 3, and 0xFF 0xFF
// claims 511 bytes with none present. A CDP length counts the 4-byte header, so 6 leaves 2 value
// bytes and 3 is too small. An MNDP length counts only the value.
TEST(TlvReader, HeadersOfTheThreeProtocols) {
  const tlv_case cases[] = {
      {"lldp 7/9 bits", TLV_LLDP, {0x0A, 0x03, 'a', 'b', 'c'}, TLV_OK, 5, 3},
      {"lldp largest length", TLV_LLDP, {0xFF, 0xFF}, TLV_CUT, 0, 0},
      {"lldp value past end", TLV_LLDP, {0x0A, 0x04, 'a', 'b', 'c'}, TLV_CUT, 0, 0},
      {"lldp half header", TLV_LLDP, {0x0A}, TLV_CUT, 0, 0},
      {"empty", TLV_LLDP, {}, TLV_END_OF_DATA, 0, 0},
      {"cdp length counts header", TLV_CDP, {0x00, 0x03, 0x00, 0x06, 'e', '0'}, TLV_OK, 3, 2},
      {"cdp length below header", TLV_CDP, {0x00, 0x03, 0x00, 0x03, 'e'}, TLV_CUT, 0, 0},
      {"cdp value past end", TLV_CDP, {0x00, 0x03, 0x00, 0x07, 'e', '0'}, TLV_CUT, 0, 0},
      {"mndp value length", TLV_MNDP, {0x00, 0x05, 0x00, 0x02, 'a', 'b'}, TLV_OK, 5, 2},
      {"mndp cut header", TLV_MNDP, {0x00, 0x05, 0x00}, TLV_CUT, 0, 0},
  };
  for (const tlv_case &c : cases) {
    byte_reader r = reader_of(c.bytes.data(), c.bytes.size());
    tlv t = {};
    EXPECT_EQ(tlv_next(&r, c.format, &t), c.result) << c.name;
    // A failed read consumes nothing.
    if (c.result != TLV_OK) {
      EXPECT_EQ(r.pos, 0u) << c.name;
      continue;
    }
    EXPECT_EQ(t.type, c.type) << c.name;
    EXPECT_EQ(t.value.len, c.value_length) << c.name;
    // A good read consumes exactly the header and the value.
    EXPECT_EQ(reader_left(&r), 0u) << c.name;
  }
}
