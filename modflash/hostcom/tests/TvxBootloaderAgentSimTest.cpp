// The boot loader agent against the simulated module over a pseudo-terminal.
#include "TvxBootloaderAgent.h"
#include "TvxSimFixture.h"

#include <gmock/gmock.h>

using testing::ElementsAre;
using testing::HasSubstr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

using BootloaderSim = TvxSimFixture;

TEST_F(BootloaderSim, FactoryPicksTheAgentByProductIdInAnyCase) {
  for (const char *product : {"F001", "f001"}) {
    start(config(STvxSimConfig::Mode::Bootloader, product));
    EXPECT_STREQ(m_agent->name(), "Bootloader") << product;
    EXPECT_EQ(m_serial->currentDevice()->ttyPath(), m_dir + "/dev/ttyACM0");
    // TearDown followed by SetUp gives each product id its own fresh fixture, so the next start
    // does not reuse the previous agent or serial port.
    TearDown();
    SetUp();
  }
  start(config(STvxSimConfig::Mode::Umac, "F002"));
  EXPECT_STREQ(m_agent->name(), "UMAC");
}

TEST_F(BootloaderSim, ConnectGreetsInitialisesAndIdentifiesTheFlash) {
  startBootloader();
  CaptureStdout();
  ASSERT_EQ(m_agent->connect(), TVX_AGENT_OK);
  EXPECT_THAT(GetCapturedStdout(), HasSubstr("Flash Device 0xef4014 -> 1024 Kb"));
  // The empty command is the greeting; the three init commands follow it in order, and the
  // identity read comes last.
  EXPECT_THAT(commands(), ElementsAre("", "se 0", "sb 4", "sr b 0 1 9f 3"));
  uint32_t size = 0;
  ASSERT_TRUE(m_agent->flashSizeKb(size));
  EXPECT_EQ(size, 1024u);
  // The override replaces the identified size: the flash identified as 1024 Kb is then reported as
  // 512.
  TvxAgent::setFlashSizeOverrideKb(512);
  ASSERT_TRUE(m_agent->flashSizeKb(size));
  EXPECT_EQ(size, 512u);
}

// Each case's size comes only from the agent's mapping of the JEDEC id, for example 0xEF4015 gives
// 2048 Kb.
TEST_F(BootloaderSim, IdentifiedSizeFollowsTheJedecId) {
  struct Case {
    uint32_t id;
    uint32_t kb;
  } cases[] = {{0xEF4015, 2048}, {0x202015, 1024}, {0x1F6501, 256}};
  for (const Case &c : cases) {
    STvxSimConfig cfg = config(STvxSimConfig::Mode::Bootloader);
    cfg.jedecId = c.id;
    start(cfg);
    ASSERT_EQ(m_agent->connect(), TVX_AGENT_OK);
    uint32_t size = 0;
    EXPECT_TRUE(m_agent->flashSizeKb(size));
    EXPECT_EQ(size, c.kb) << std::hex << c.id;
    TearDown();
    SetUp();
  }
}

// With two failing greetings, the third greeting succeeds, giving three empty commands before the
// init. With three failures, connect gives up after the third greeting and sends nothing more.
TEST_F(BootloaderSim, GreetingIsRetriedWhileTheModuleAnswersWithAnError) {
  startBootloader({"error:cmd=,count=2"});
  EXPECT_EQ(m_agent->connect(), TVX_AGENT_OK);
  EXPECT_THAT(commands(), ElementsAre("", "", "", "se 0", "sb 4", "sr b 0 1 9f 3"));
  TearDown();
  SetUp();
  startBootloader({"error:cmd=,count=3"});
  EXPECT_EQ(m_agent->connect(), TVX_AGENT_ERROR_ANSWER);
  EXPECT_THAT(commands(), ElementsAre("", "", ""));
}

// Init stops at the first command that fails, so the identity read after "sb 4" is never sent.
TEST_F(BootloaderSim, FailingInitCommandEndsConnectWithOne) {
  startBootloader({"error:cmd=sb 4"});
  CaptureStdout();
  EXPECT_EQ(m_agent->connect(), TVX_AGENT_FAILURE);
  EXPECT_THAT(GetCapturedStdout(), HasSubstr("[ERR]-[       modflash] Init command sb 4 failed"));
  EXPECT_THAT(commands(), ElementsAre("", "se 0", "sb 4"));
}

// Erase works in 64 KiB blocks named by their three address bytes. Address 0x12345 with length 1
// erases block 01 00 00 (0x10000). Address 0x10000 with length 0x10001 reaches one byte into the
// next block, so it erases 01 and 02. Length 0 sends nothing, leaving three commands in all.
TEST_F(BootloaderSim, EraseRoundsToWholeBlocks) {
  startBootloader();
  ASSERT_EQ(m_agent->erase(TVX_MEMORY_MAIN_FLASH, 0x12345, 1), TVX_AGENT_OK);
  EXPECT_THAT(commands(), ElementsAre("sw b 0 4 D8 01 00 00 "));
  ASSERT_EQ(m_agent->erase(TVX_MEMORY_MAIN_FLASH, 0x10000, 0x10001), TVX_AGENT_OK);
  EXPECT_THAT(commandsAfter(1), ElementsAre("sw b 0 4 D8 01 00 00 ", "sw b 0 4 D8 02 00 00 "));
  ASSERT_EQ(m_agent->erase(TVX_MEMORY_MAIN_FLASH, 0x30000, 0), TVX_AGENT_OK);
  EXPECT_EQ(commands().size(), 3u);
}

// Writes go in pieces of at most 8 data bytes, so 20 bytes become 8, 8 and 4. The hex length
// counts the opcode byte, the three address bytes and the data: 1+3+8 gives 00C and 1+3+4 gives
// 008. The 600-byte read goes as 0x100, 0x100 and 0x58 (88) bytes at 0x1000, 0x1100 and 0x1200.
// Unwritten flash reads back as 0xFF.
TEST_F(BootloaderSim, WriteInEightByteProgramsAndReadBackInPiecesOf256) {
  startBootloader();
  std::vector<uint8_t> data(20);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(0xA0 + i);
  ASSERT_EQ(m_agent->write(TVX_MEMORY_MAIN_FLASH, 0x1000, data.data(), data.size()), TVX_AGENT_OK);
  EXPECT_THAT(commands(),
              ElementsAre("sw b 0 00C 2 00 10 00 A0 A1 A2 A3 A4 A5 A6 A7 ",
                          "sw b 0 00C 2 00 10 08 A8 A9 AA AB AC AD AE AF ",
                          "sw b 0 008 2 00 10 10 B0 B1 B2 B3 "));
  EXPECT_EQ(flashBytes(0x1000, 20), data);

  std::vector<uint8_t> back(600);
  ASSERT_EQ(m_agent->read(TVX_MEMORY_MAIN_FLASH, 0x1000, back.data(), back.size()), TVX_AGENT_OK);
  EXPECT_THAT(commandsAfter(3), ElementsAre("sr b 0 4 3 00 10 00 0100", "sr b 0 4 3 00 11 00 0100",
                                            "sr b 0 4 3 00 12 00 0058"));
  EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + 20), data);
  EXPECT_EQ(back[20], 0xFF);
  EXPECT_EQ(back[599], 0xFF);
}

// A piece never crosses a 256-byte page end. From 0x1FC only 4 bytes fit before 0x200, and the
// other 6 go in a second piece starting at 0x200 (length 1+3+6 = 00A).
TEST_F(BootloaderSim, ProgramPiecesStopAtPageEnds) {
  startBootloader();
  std::vector<uint8_t> data(10, 0x5A);
  ASSERT_EQ(m_agent->write(TVX_MEMORY_MAIN_FLASH, 0x1FC, data.data(), data.size()), TVX_AGENT_OK);
  EXPECT_THAT(commands(), ElementsAre("sw b 0 008 2 00 01 FC 5A 5A 5A 5A ",
                                      "sw b 0 00A 2 00 02 00 5A 5A 5A 5A 5A 5A "));
  EXPECT_EQ(flashBytes(0x1FC, 10), data);
  EXPECT_EQ(flashBytes(0x100, 1)[0], 0xFF);  // nothing wrapped into the page start
}

// All three operations are refused by the agent itself, so the module sees no command.
TEST_F(BootloaderSim, SecurityBitMemoryIsRefusedWithoutACommand) {
  startBootloader();
  uint8_t buffer[4] = {};
  CaptureStdout();
  EXPECT_EQ(m_agent->write(TVX_MEMORY_SECURITY_BIT, 0, buffer, 4), TVX_AGENT_ERROR_ANSWER);
  EXPECT_EQ(m_agent->read(TVX_MEMORY_SECURITY_BIT, 0, buffer, 4), TVX_AGENT_ERROR_ANSWER);
  EXPECT_EQ(m_agent->erase(TVX_MEMORY_SECURITY_BIT, 0, 4), TVX_AGENT_ERROR_ANSWER);
  std::string log = GetCapturedStdout();
  EXPECT_THAT(log, HasSubstr("Writing to Security Bit section in bootloader mode is not allowed"));
  EXPECT_THAT(log, HasSubstr("Reading from Security Bit section in bootloader mode is not allowed"));
  EXPECT_THAT(log, HasSubstr("Erasing Security Bit section is not allowed"));
  EXPECT_TRUE(commands().empty());
}

// The skip=1 read fault lets the first read pass to the corrupt fault and fails the second one.
// The third read is then left without a fault and succeeds. The erase fails at its first block,
// sector 0.
TEST_F(BootloaderSim, FailuresMapToTheirStatuses) {
  startBootloader({"error:prefix=sw b 0 4 D8", "error:prefix=sw b 0 00", "error:prefix=sr b 0 4 3,skip=1",
                   "corrupt:prefix=sr b 0 4 3,at=2,value=Z"});
  uint8_t data[8] = {};
  CaptureStdout();
  EXPECT_EQ(m_agent->erase(TVX_MEMORY_MAIN_FLASH, 0, 0x20000), TVX_AGENT_ERASE_FAILED);
  EXPECT_EQ(m_agent->write(TVX_MEMORY_MAIN_FLASH, 0, data, 8), TVX_AGENT_ERROR_ANSWER);
  EXPECT_EQ(m_agent->read(TVX_MEMORY_MAIN_FLASH, 0, data, 8), TVX_AGENT_READ_FAILED);  // corrupt
  EXPECT_EQ(m_agent->read(TVX_MEMORY_MAIN_FLASH, 0, data, 8), TVX_AGENT_READ_FAILED);  // error
  EXPECT_EQ(m_agent->read(TVX_MEMORY_MAIN_FLASH, 0, data, 8), TVX_AGENT_OK);
  std::string log = GetCapturedStdout();
  EXPECT_THAT(log, HasSubstr("Erase sector no 0 @ address 0x00000000 failed 7"));
  EXPECT_THAT(log, HasSubstr("Write command sw b 0 00C 2 00 00 00 00 00 00 00 00 00 00 00  failed"));
  EXPECT_THAT(log, HasSubstr("Unformat operation failed, expected bytes: 8, got bytes 0"));
  EXPECT_THAT(log, HasSubstr("Send failed status 6 cmd size 24 rcvLength 803 rcvd 0 toRead 8"));
  EXPECT_THAT(log, HasSubstr("Agent returned command error 01"));
}

// These cases show that only a "TVX" prefix followed by a known number fills hw and prod. "4601"
// is still answered as true, but leaves 255 and 0.
TEST_F(BootloaderSim, VariantFromTheStatusAnswer) {
  struct Case {
    const char *variant;
    bool ok;
    uint32_t hw, prod;
  } cases[] = {{"TVX4601", true, 1, 1}, {"TVX4004", false, 255, 0}, {"4601", true, 255, 0}};
  for (const Case &c : cases) {
    STvxSimConfig cfg = config(STvxSimConfig::Mode::Bootloader);
    cfg.variant = c.variant;
    start(cfg);
    uint32_t hw = 0, prod = 0;
    EXPECT_EQ(m_agent->getVariant(hw, prod), c.ok) << c.variant;
    EXPECT_EQ(hw, c.hw) << c.variant;
    EXPECT_EQ(prod, c.prod) << c.variant;
    EXPECT_THAT(commands(), ElementsAre("status"));
    TearDown();
    SetUp();
  }
}

// The first call measures the answer length, full. A buffer of full+1 bytes fills before the
// prompt arrives, and the flush drops what was left unread, so the remainder is not taken as the
// start of the next answer. With full+2 bytes, the answer and prompt fit.
TEST_F(BootloaderSim, AnswerFillingTheBufferIsReportedFull) {
  startBootloader();
  char answer[256];
  size_t full = 0, length = 0;
  ASSERT_EQ(m_agent->sendCommand("status", answer, sizeof answer, full), TVX_AGENT_OK);
  // A buffer that holds the answer but not the prompt.
  EXPECT_EQ(m_agent->sendCommand("status", answer, full + 1, length), TVX_AGENT_BUFFER_FULL);
  m_serial->flush();
  EXPECT_EQ(m_agent->sendCommand("status", answer, full + 2, length), TVX_AGENT_OK);
  EXPECT_EQ(length, full);
}

// With no answer, the read waits out the port timeout and returns zero bytes; the empty answer is
// then reported as an error rather than success.
TEST_F(BootloaderSim, SilentModuleTimesOutAndTheEmptyAnswerIsAnError) {
  startBootloader({"silent:cmd=status"});
  char answer[256];
  size_t length = 0;
  CaptureStdout();
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(m_agent->sendCommand("status", answer, sizeof answer, length), TVX_AGENT_ERROR_ANSWER);
  auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, std::chrono::seconds(14));  // the port's read timeout, not a target
  EXPECT_THAT(GetCapturedStdout(), HasSubstr("Agent send command statusSer=8 bytesRead=0"));
}

}  // namespace
