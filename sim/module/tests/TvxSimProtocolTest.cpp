/*
 * Drives the boot loader and UMAC interpreters directly, on a shared 1 MB flash, Security Bits and
 * two defined MIBs, and compares exact answer texts. Further tests check reset, locked Security
 * Bits and the default helpers of TvxSimModule and TvxSimMibStore. Boot loader answers are framed
 * with LF CR and UMAC answers with LF.
 */
#include "TvxSimBootloader.h"
#include "TvxSimMibStore.h"
#include "TvxSimModule.h"
#include "TvxSimTestDir.h"
#include "TvxSimUmac.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class SimProtocols : public testing::Test {
protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(m_flash.open("", 1024 * 1024, error)) << error;
    ASSERT_TRUE(m_bits.open("", error));
    m_mibs.define("12-7-1-7", {0x01, 0x46});
    m_mibs.define("11-42-1-9", {0x03, 0x00, 0x00, 0x00});
    // Records the defined values as the start-up values that "reset" restores.
    m_mibs.markStartUp();
  }
  std::string boot(const std::string &a_command) {
    std::string answer;
    EXPECT_TRUE(m_bootloader.execute(a_command, answer));
    return answer;
  }
  std::string umac(const std::string &a_command) {
    std::string answer;
    EXPECT_TRUE(m_umac.execute(a_command, answer));
    return answer;
  }
  TvxSimFlash m_flash;
  TvxSimSecurityBits m_bits;
  TvxSimMibStore m_mibs;
  // Both interpreters use the same m_flash, and 0xEF4014 is what "fli" splits into "ef" and
  // "4014".
  TvxSimBootloader m_bootloader{m_flash, 0xEF4014, "TVX4601"};
  TvxSimUmac m_umac{m_flash, m_bits, m_mibs, 0xEF4014, "TVX4004"};
};

TEST_F(SimProtocols, BootloaderAnswers) {
  struct Case {
    const char *command;
    const char *answer;
  } cases[] = {
      {"", "\n\r"},
      {"se 0", "\n\r"},
      {"sb 4", "\n\r"},
      {"sr b 0 1 9f 3", "\n\rEF 40 14\n\r"},
      {"status", "\n\rbootloader_version: 2.4.1\n\rproduct_variant: TVX4601\n\r"},
      {"sw b 0 00C 2 00 01 00 01 02 03 04 05 06 07 08 ", "\n\r"},
      {"sr b 0 4 3 00 01 00 0009", "\n\r01 02 03 04 05 06 07 08 FF\n\r"},
      {"sw b 0 4 D8 00 01 00 ", "\n\r"},
      {"sr b 0 4 3 00 01 00 0002", "\n\rFF FF\n\r"},
      // malformed or unknown: the eight-character error answer
      {"bogus", "\n\r! 01\n\r"},
      {"sw b 0 5 D8 00 01 00 ", "\n\r! 02\n\r"},       // count does not match
      {"sr b 0 4 3 00 01 00 0101", "\n\r! 03\n\r"},    // more than 256
      {"sw b 0 00D 2 00 00 00 1 2 3 4 5 6 7 8 9", "\n\r! 03\n\r"},  // 9 data bytes
      {"sw b 0 1 06", "\n\r! 03\n\r"},                 // opcode not offered
      {"sr b 0 4 3 00 01 0G 0001", "\n\r! 02\n\r"},
  };
  // The command is streamed so that a failure names its case.
  for (const Case &c : cases) EXPECT_EQ(boot(c.command), c.answer) << c.command;
}

TEST_F(SimProtocols, BootloaderDumpHasFullLinesOf48CharactersThenAShortLine) {
  std::vector<uint8_t> data(20);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  ASSERT_TRUE(m_flash.programLinear(0x200, data.data(), data.size()));
  // 0x14 = 20 bytes give one full line of 16 groups and a short line of 4.
  std::string answer = boot("sr b 0 4 3 00 02 00 0014");
  EXPECT_EQ(answer,
            "\n\r00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F \n\r10 11 12 13\n\r");
  // 0x100 = 256 bytes give the leading LF CR plus 16 lines, each of 48 characters and LF CR: 2 +
  // 16 × 50 = 802.
  EXPECT_EQ(boot("sr b 0 4 3 00 02 00 0100").size(), 2u + 16 * 50);
}

TEST_F(SimProtocols, UmacAnswers) {
  struct Case {
    const char *command;
    const char *answer;
  } cases[] = {
      {"", "\n"},
      {"fli", "\nmanufacturer_id: ef\ndevice_id: 4014\ndevice_size: 100000\nblock_size: 10000\n"
              "sector_size: 1000\npage_size: 100\n"},
      {"status", "\nstate: idle\nhardware_variant: TVX4004\nlink: down\n"},
      {"mib q b 12-7-1-7", "\n01 46 \n"},
      {"mib q b 12-07-01-07", "\n01 46 \n"},
      {"mib q b 11-42-1-9", "\n03 00 00 00 \n"},
      {"mib s 11-42-1-9 0", "\n"},
      {"mib q b 11-42-1-9", "\n00 00 00 00 \n"},
      {"mib s 11-42-1-9 03000000", "\n"},
      {"mib q b 11-42-1-9", "\n03 00 00 00 \n"},
      {"mib q b 1-2-3-4", "\n0x80000003\n"},
      {"mw b f8000010 3 01 AB FF ", "\n"},
      {"mr b f8000010 4", "\n01 AB FF FF \n"},
      {"mw b f6000000 2 DB 03 ", "\n"},
      {"mr b f6000000 2", "\nDB 03 \n"},
      {"mr b f60000af 2", "\n0x80000004\n"},      // past the 176 bytes
      {"erase b f6000000 b0", "\n0x80000004\n"},  // not erased
      {"mr b f6000000 1", "\nDB \n"},
      {"erase b f8000018 8", "\n"},               // erases the whole block
      {"mr b f8000010 2", "\nFF FF \n"},
      {"mr b f8100000 1", "\n0x80000004\n"},      // beyond the flash
      {"mr b f8000000 81", "\n0x80000002\n"},     // more than 128
      {"erase b f8000000 10001", "\n0x80000002\n"},
      {"mw b f8000000 2 01", "\n0x80000002\n"},
      {"secbitlock q", "\nUnlocked\n"},
      {"frobnicate", "\n0x80000001\n"},
  };
  // The cases run in order and share state: the "mib s", "mw" and "erase" entries change what
  // later "mib q" and "mr" entries read.
  for (const Case &c : cases) EXPECT_EQ(umac(c.command), c.answer) << c.command;
}

TEST_F(SimProtocols, UmacResetAwaitsNoAnswerAndRestoresStartUpMibs) {
  umac("mib s 11-42-1-9 0");
  std::string answer;
  EXPECT_FALSE(m_umac.execute("reset", answer));
  // The value set to 0 before the reset is back at its start-up 03 00 00 00.
  EXPECT_EQ(umac("mib q b 11-42-1-9"), "\n03 00 00 00 \n");
}

TEST_F(SimProtocols, UmacLockedSecurityBitsRefuseWrites) {
  m_bits.setLocked(true);
  EXPECT_EQ(umac("secbitlock q"), "\nLocked\n");
  // A locked write gets the access error rather than the argument error.
  EXPECT_EQ(umac("mw b f6000000 1 00 "), "\n0x80000004\n");
}

TEST(SimModuleDefaults, VariantMibAndJedecIds) {
  EXPECT_EQ(TvxSimModule::variantMib("TVX4601"), (std::vector<uint8_t>{0x01, 0x46}));
  EXPECT_EQ(TvxSimModule::variantMib("4601"), std::nullopt);
  EXPECT_EQ(TvxSimModule::defaultJedecId(1024 * 1024), 0xEF4014u);
  EXPECT_EQ(TvxSimModule::defaultJedecId(4096 * 1024), 0xEF4016u);
  // Key normalisation removes leading zeros and lowers the case; three parts, a trailing dash or
  // the three-digit part "100" give nullopt.
  EXPECT_EQ(TvxSimMibStore::key("0C-7-1-07"), "c-7-1-7");
  EXPECT_EQ(TvxSimMibStore::key("1-2-3"), std::nullopt);
  EXPECT_EQ(TvxSimMibStore::key("1-2-3-4-"), std::nullopt);
  EXPECT_EQ(TvxSimMibStore::key("1-2-3-100"), std::nullopt);
}

}  // namespace
