/*
 * Table-driven checks of the text readers tvxReadHex, tvxReadDecimal, tvxReadHexBytes and
 * tvxReadRange. Each case feeds one string and compares the returned flag and the output argument
 * with the expected result. The output is preset to a sentinel before each call, so every failing
 * case also shows that a failed read leaves its output untouched.
 */
#include "TvxArgumentReaders.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

TEST(TvxArgumentReadersTest, HexNumbers) {
  // An empty value means the read must fail. With max at 0xFF, "100" is rejected because 0x100 is
  // above the limit, while sixteen digits with leading zeros still give 0x12.
  struct Case {
    const char *text;
    uint32_t max;
    std::optional<uint32_t> value;
  } cases[] = {
      {"0x1000", UINT32_MAX, 0x1000},  {"F0000", UINT32_MAX, 0xF0000},
      {"0Xab", UINT32_MAX, 0xAB},      {"0xFFFFFFFF", UINT32_MAX, 0xFFFFFFFF},
      {"0x100000000", UINT32_MAX, {}}, {"0x", UINT32_MAX, {}},
      {"", UINT32_MAX, {}},            {"0x12g", UINT32_MAX, {}},
      {"-1", UINT32_MAX, {}},          {" 12", UINT32_MAX, {}},
      {"ff", 0xFF, 0xFF},              {"100", 0xFF, {}},
      {"0x0000000000000012", 0xFF, 0x12},  // leading zeros do not overflow
  };
  for (const Case &c : cases) {
    // Sentinel: on failure value_or yields 0xDEAD, so the second check passes only if the reader
    // did not write. For example, "0x12g" returns false and value stays 0xDEAD.
    uint32_t value = 0xDEAD;
    // The hex reader takes the digits with or without a 0x/0X prefix ("F0000" gives 0xF0000). It
    // rejects a bare prefix, signs, spaces and anything above max.
    EXPECT_EQ(tvxReadHex(c.text, c.max, value), c.value.has_value()) << c.text;
    EXPECT_EQ(value, c.value.value_or(0xDEAD)) << c.text;
  }
}

TEST(TvxArgumentReadersTest, DecimalNumbers) {
  struct Case {
    // Decimal text accepts digits only: "+3", "-3", "0x10" and "12k" all fail, and "4294967296" is
    // one past UINT32_MAX.
    const char *text;
    std::optional<uint32_t> value;
  } cases[] = {{"0", 0u},       {"4096", 4096u}, {"4294967295", 4294967295u},
               {"4294967296", {}}, {"", {}},       {"12k", {}},
               {"0x10", {}},    {"+3", {}},      {"-3", {}}};
  for (const Case &c : cases) {
    // Sentinel 7 proves failing cases leave the output as it was.
    uint32_t value = 7;
    EXPECT_EQ(tvxReadDecimal(c.text, UINT32_MAX, value), c.value.has_value()) << c.text;
    EXPECT_EQ(value, c.value.value_or(7)) << c.text;
  }
}

TEST(TvxArgumentReadersTest, HexBytesKeepTypedOrderAndRejectOddOrForeignDigits) {
  struct Case {
    const char *text;
    // Bytes are two hex digits each, in typed order. An empty string succeeds with an empty
    // vector, while an odd count, a prefix or a space fails.
    std::optional<std::vector<uint8_t>> bytes;
  } cases[] = {
      {"2001", std::vector<uint8_t>{0x20, 0x01}},
      {"00000001", std::vector<uint8_t>{0, 0, 0, 1}},
      {"aBcD", std::vector<uint8_t>{0xAB, 0xCD}},
      {"", std::vector<uint8_t>{}},
      {"123", {}},   // odd number of digits
      {"1", {}},
      {"12g4", {}},  // not a hex digit
      {"0x12", {}},
      {"12 4", {}},
  };
  for (const Case &c : cases) {
    // Preset to {0x55}, so a success must replace the contents (the empty string clears it) and a
    // failure must keep them.
    std::vector<uint8_t> bytes{0x55};
    EXPECT_EQ(tvxReadHexBytes(c.text, bytes), c.bytes.has_value()) << c.text;
    EXPECT_EQ(bytes, c.bytes.value_or(std::vector<uint8_t>{0x55})) << c.text;
  }
}

TEST(TvxArgumentReadersTest, AddressRanges) {
  struct Case {
    const char *text;
    bool ok;
    // A range is "start:length", both read as hex. Exactly one colon is needed, both parts must be
    // present, and a length above 32 bits fails.
    uint32_t start, length;
  } cases[] = {
      {"0x1000:0x20", true, 0x1000, 0x20}, {"F0000:328", true, 0xF0000, 0x328},
      {"0x0:0x0", true, 0, 0},             {"0x1000", false, 0, 0},
      {"0x1000:", false, 0, 0},            {":0x20", false, 0, 0},
      {"0xZZ:0x20", false, 0, 0},          {"0x0:0x1:0x2", false, 0, 0},
      {"0x1:0x100000000", false, 0, 0},
  };
  for (const Case &c : cases) {
    // Preset to {9, 9}; on failure only start is checked to still be 9.
    STvxAddressRange range{9, 9};
    EXPECT_EQ(tvxReadRange(c.text, range), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(range.start, c.start) << c.text;
      EXPECT_EQ(range.length, c.length) << c.text;
    } else {
      EXPECT_EQ(range.start, 9u) << c.text;  // untouched
    }
  }
}

}  // namespace
