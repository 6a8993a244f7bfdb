// Answer classification, hex dump decoding and command texts of both agents.
#include "TvxBootloaderAgent.h"
#include "TvxFlashIdentity.h"
#include "TvxLog.h"
#include "TvxSerialDevice.h"
#include "TvxUmacAgent.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

using testing::HasSubstr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Both agents share the one device, so the tests call only methods that build or parse text, plus
// create, which refuses the device.
class AgentText : public testing::Test {
protected:
  TvxSerialDevice m_serial;  // never opened
  TvxBootloaderAgent m_boot{m_serial};
  TvxUmacAgent m_umac{m_serial};
};

// One answer, whether classifyAnswer should report it as an error, and the error text it should
// leave behind.
struct ClassifyCase {
  std::string answer;
  bool error;
  std::string text;
};

TEST_F(AgentText, BootloaderClassification) {
  // Every expected non-empty error text is the two characters at positions four and five, whatever
  // comes before them, and every good answer ends in LF CR.
  const ClassifyCase cases[] = {
      {"\n\r", false, ""},
      {"\n\rEF 40 14\n\r", false, ""},
      {"\n\r! 0E\n\r", true, "0E"},
      {"\r\n! 1F\n\r", true, "1F"},
      {"!  x12\r\n", true, "12"},        // eight characters, line end at 7
      {" abcde\r\n", true, "de"},
      {"\n\r! 0E\n\rX", true, ""},       // nine characters, no good end
      {"", true, ""},                    // nothing at all
      {"\n\rEF 40 14", true, ""},
      {"\n\rEF 40 14\r\n", true, ""},    // CR LF is not the good end
      {"x\n\r! 0E\n", true, ""},         // eight characters, wrong start, no good end
  };
  for (const ClassifyCase &c : cases) {
    // The sentinel shows that the method sets the text on every path, good answers included.
    std::string text = "unset";
    bool error = m_boot.classifyAnswer(c.answer.data(), c.answer.size(), text);
    EXPECT_EQ(error, c.error) << testing::PrintToString(c.answer);
    EXPECT_EQ(text, c.text) << testing::PrintToString(c.answer);
  }
}

TEST_F(AgentText, UmacClassification) {
  // The cases follow classifyAnswer's two paths: under five characters only the line end matters,
  // and from five on only the LF "0x" ... LF form is an error.
  const ClassifyCase cases[] = {
      {"\n", false, ""},
      {"\n\r", false, ""},
      {"ab\n", false, ""},
      {"", true, ""},
      {"\nab", true, ""},
      {"\n0x1\n", true, "0x1\n"},
      {"\n0x80000003\n", true, "0x80000003\n"},
      {"\n0x1\nmore", false, ""},          // does not end with LF
      {"\n01 46 \n", false, ""},
      {"\nUnlocked\n", false, ""},
      {"\n0xAB", false, ""},               // long and unterminated: good
  };
  for (const ClassifyCase &c : cases) {
    std::string text = "unset";
    EXPECT_EQ(m_umac.classifyAnswer(c.answer.data(), c.answer.size(), text), c.error)
        << testing::PrintToString(c.answer);
    EXPECT_EQ(text, c.text) << testing::PrintToString(c.answer);
  }
  // Verbosity 3 lets the debug message for a short bad answer reach stdout; 1 is set back
  // afterwards for the other tests.
  TvxLog::setVerbosity(3);
  CaptureStdout();
  std::string text;
  m_umac.classifyAnswer("ab", 2, text);
  EXPECT_THAT(GetCapturedStdout(), HasSubstr("Unexpected UMAC command resp (len 2): \"ab\""));
  TvxLog::setVerbosity(1);
}

struct UnformatCase {
  std::string answer;
  size_t capacity;
  std::vector<uint8_t> bytes;
};

std::vector<uint8_t> unformatWith(const TvxAgent &a_agent, const UnformatCase &a_case) {
  // Eight guard bytes of 0xEE past a_capacity catch writes beyond it; the result is then cut to
  // the count that unformat returned.
  std::vector<uint8_t> out(a_case.capacity + 8, 0xEE);
  size_t count = a_agent.unformat(a_case.answer.data(), a_case.answer.size(), out.data(), a_case.capacity);
  EXPECT_TRUE(std::all_of(out.begin() + static_cast<long>(a_case.capacity), out.end(),
                          [](uint8_t b) { return b == 0xEE; }))
      << "wrote past the capacity";
  out.resize(count);
  return out;
}

// Sixteen upper-case "XX " groups counting up from a_first; callers keep a_first + 15 within one
// byte, so each group has two digits.
std::string fullLine(uint8_t a_first) {
  std::string line;
  for (int i = 0; i < 16; ++i) {
    char group[8];
    snprintf(group, sizeof group, "%02X ", static_cast<unsigned>(a_first + i));
    line += group;
  }
  return line;
}

// a_count bytes counting up from a_first, wrapping at 256.
std::vector<uint8_t> sequence(uint8_t a_first, size_t a_count) {
  std::vector<uint8_t> bytes(a_count);
  for (size_t i = 0; i < a_count; ++i) bytes[i] = static_cast<uint8_t>(a_first + i);
  return bytes;
}

TEST_F(AgentText, BootloaderUnformat) {
  std::vector<uint8_t> twenty = sequence(0, 20);
  std::vector<uint8_t> thirtyTwo = sequence(0, 32);
  // The capacity case stops after 20 of the 32 bytes, and the stray "XY" keeps only the byte
  // before it.
  const UnformatCase cases[] = {
      {"\n\rEF 40 14\n\r", 16, {0xEF, 0x40, 0x14}},
      {"\n\ref 40 1a \n\r", 16, {0xEF, 0x40, 0x1A}},            // lower case, trailing blank
      {"\n\r" + fullLine(0) + "\n\r10 11 12 13\n\r", 64, twenty},
      {"\n\r" + fullLine(0) + "\n\r" + fullLine(16) + "\n\r", 64, thirtyTwo},
      {"\n\r" + fullLine(0) + "\n\r" + fullLine(16) + "\n\r", 20, twenty},  // capacity
      {"\n\rEF 4", 16, {0xEF}},                                  // fewer than three left
      {"\n\rEF XY 14\n\r", 16, {0xEF}},                          // not a hex digit
      {"\n\r", 16, {}},
      {"", 16, {}},
  };
  for (const UnformatCase &c : cases)
    EXPECT_EQ(unformatWith(m_boot, c), c.bytes) << testing::PrintToString(c.answer);
}

TEST_F(AgentText, UmacUnformat) {
  // LF, 128 groups for i*16 kept to one byte, and LF: 386 characters, the size of a full 128-byte
  // read answer.
  std::string full = "\n";
  for (int i = 0; i < 128; ++i) full += fullLine(static_cast<uint8_t>(i * 16)).substr(0, 3);
  full += "\n";
  std::vector<uint8_t> expected128(128);
  for (int i = 0; i < 128; ++i) expected128[i] = static_cast<uint8_t>(i * 16);
  // Capacity 129 still yields 128 bytes because the closing LF's byte is not counted; capacity 100
  // keeps the first 100.
  const UnformatCase cases[] = {
      {"\n01 46 \n", 8, {0x01, 0x46}},
      {"\nAB CD EF \n", 8, {0xAB, 0xCD, 0xEF}},
      {"\nab cd \n", 8, {0xAB, 0xCD}},
      {"\nAB CD\n", 8, {0xAB}},            // without its last blank the last byte is lost
      {full, 129, expected128},
      {full, 100, std::vector<uint8_t>(expected128.begin(), expected128.begin() + 100)},
      {"\nAB ZZ \n", 8, {0xAB}},           // stray character
      {"\n", 8, {}},
      {"no line feed", 8, {}},
      {"", 8, {}},
  };
  for (const UnformatCase &c : cases)
    EXPECT_EQ(unformatWith(m_umac, c), c.bytes) << testing::PrintToString(c.answer);
}

TEST_F(AgentText, HexEncodingAndCommandTexts) {
  const uint8_t bytes[] = {0x01, 0xAB, 0xFF};
  // hexEncode appends upper-case digit pairs, each followed by a blank, after the existing text.
  std::string text = "x ";
  TvxAgent::hexEncode(bytes, 3, text);
  EXPECT_EQ(text, "x 01 AB FF ");
  const uint8_t data[] = {1, 2, 3, 4, 5, 6, 7, 8};
  // By the expected texts, the program count field is the data length plus four as three hex
  // digits (00C for 8 bytes), addresses are three bytes and the read length has four hex digits.
  EXPECT_EQ(TvxBootloaderAgent::eraseCommand(0x010000), "sw b 0 4 D8 01 00 00 ");
  EXPECT_EQ(TvxBootloaderAgent::programCommand(0x1F00A8, data, 8),
            "sw b 0 00C 2 1F 00 A8 01 02 03 04 05 06 07 08 ");
  EXPECT_EQ(TvxBootloaderAgent::programCommand(0x10, data, 4), "sw b 0 008 2 00 00 10 01 02 03 04 ");
  EXPECT_EQ(TvxBootloaderAgent::readCommand(0xABCDEF, 256), "sr b 0 4 3 AB CD EF 0100");
  EXPECT_EQ(TvxBootloaderAgent::readCommand(0x200, 0x58), "sr b 0 4 3 00 02 00 0058");
  // The top byte of the offset is dropped before the window is applied.
  EXPECT_EQ(TvxUmacAgent::busAddress(TVX_MEMORY_MAIN_FLASH, 0x12345678), 0xF8345678u);
  EXPECT_EQ(TvxUmacAgent::busAddress(TVX_MEMORY_SECURITY_BIT, 0x80), 0xF6000080u);
}

TEST_F(AgentText, StatusValueLookupUsesEachAgentsSeparatorAndKey) {
  // The boot loader text separates lines with LF CR and is looked up by product_variant; blanks
  // around key and value are trimmed.
  std::string boot = "\n\rboot: 1\n\r  product_variant :  TVX4601 \n\rhardware_variant: TVX4004\n\r";
  std::string value;
  ASSERT_TRUE(m_boot.findStatusValue(boot.data(), boot.size(), value));
  EXPECT_EQ(value, "TVX4601");
  // UMAC lines end with LF and are looked up by hardware_variant; the first match wins and lines
  // without a colon are skipped.
  std::string umac = "\nno colon here\nhardware_variant: TVX4004\nhardware_variant: TVX4601\n";
  ASSERT_TRUE(m_umac.findStatusValue(umac.data(), umac.size(), value));
  EXPECT_EQ(value, "TVX4004");  // the first one
  std::string none = "\nproduct_variant: TVX4601\n";
  EXPECT_FALSE(m_umac.findStatusValue(none.data(), none.size(), value));
}

TEST_F(AgentText, VariantParsing) {
  struct Case {
    const char *value;
    bool ok;
    uint32_t hw, prod;
  } cases[] = {
      {"TVX4601", true, 1, 1}, {"TVX4603", true, 1, 3}, {"TVX4000", true, 0, 0},
      {"TVX4003", true, 0, 3}, {"TVX4004", false, 255, 0}, {"TVX4599", false, 255, 3},
      {"4601", true, 255, 0},  {"TVX46", false, 255, 2},   {"xTVX4601", false, 255, 0},
  };
  for (const Case &c : cases) {
    // Presetting 7 shows that parseVariant writes both outputs in every case, failures included.
    uint32_t hw = 7, prod = 7;
    EXPECT_EQ(TvxAgent::parseVariant(c.value, hw, prod), c.ok) << c.value;
    EXPECT_EQ(hw, c.hw) << c.value;
    EXPECT_EQ(prod, c.prod) << c.value;
  }
}

TEST(FlashIdentity, TableAndCapacityCode) {
  struct Case {
    uint32_t id;
    uint32_t kb;
  } cases[] = {
      {0x1F4508, 1024}, {0x1F6501, 256},  {0x1F8501, 1024}, {0x202013, 512},  {0x202014, 1024},
      {0x202015, 1024}, {0x207114, 1024}, {0x207115, 1024}, {0x20BB15, 1024}, {0xC22014, 1024},
      {0xC22314, 1024}, {0xC22815, 2048}, {0xEF4014, 1024}, {0xEF4015, 2048}, {0xEF4013, 512},
      {0xFFFFFF, 0},    {0x000000, 0},    {0xEF4009, 0},
  };
  // Each id maps to a size in KB; the last three ids are expected to give 0.
  for (const Case &c : cases) EXPECT_EQ(TvxFlashIdentity::fromJedecId(c.id).sizeKb(), c.kb) << std::hex << c.id;
}

// create refuses a device that was never opened: it returns nullptr and warns even at verbosity 1.
TEST_F(AgentText, FactoryNeedsAnOpenPort) {
  TvxLog::setVerbosity(1);
  CaptureStdout();
  EXPECT_EQ(TvxAgent::create(m_serial), nullptr);
  EXPECT_THAT(GetCapturedStdout(), HasSubstr("[WRN]-[       modflash] Serial device is not connected"));
}

}  // namespace
