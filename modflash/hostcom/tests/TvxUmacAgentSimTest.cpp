// The UMAC agent against the simulated module over a pseudo-terminal.
#include "TvxSimFixture.h"
#include "TvxUmacAgent.h"

#include <gmock/gmock.h>

using testing::ElementsAre;
using testing::HasSubstr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

using UmacSim = TvxSimFixture;

TEST_F(UmacSim, ConnectSavesAndDisablesCalibrationsAndCloseRestoresThem) {
  startUmac();
  CaptureStdout();
  ASSERT_EQ(m_agent->connect(), TVX_AGENT_OK);
  std::string log = GetCapturedStdout();
  EXPECT_THAT(log, HasSubstr("UMAC disable calibrations (03000000, len=8)"));
  EXPECT_THAT(log, HasSubstr("[INF]-[       modflash] Calibrations are disabled"));
  EXPECT_THAT(log, HasSubstr("Flash using current version\n\nUMAC 3.12.0 (simulated radio module)\n"));
  // Connect sends an empty line, saves the calibration mib, sets it to 0, then asks for the
  // version. The empty first element is that empty line.
  EXPECT_THAT(commands(), ElementsAre("", "mib q b 11-42-1-9", "mib s 11-42-1-9 0", "version"));
  m_agent->prepareForReset();
  // Skipping the four connect commands, prepareForReset writes back the saved value 03000000.
  EXPECT_THAT(commandsAfter(4), ElementsAre("mib s 11-42-1-9 03000000"));

  // After a reset the module has its own setting back: nothing to restore.
  m_agent->setResetIssued();
  CaptureStdout();
  // Once a reset is marked, prepareForReset sends nothing, so the log stays at five commands.
  m_agent->prepareForReset();
  EXPECT_THAT(GetCapturedStdout(), HasSubstr("Skip restore calibration on reset device"));
  EXPECT_EQ(commands().size(), 5u);
}

// Answers are read ahead in bulk: bytes that follow a prompt are not lost,
// they start the next answer, in order, as they would on the line. Here a
// ">" inside the status answer ends it early.
TEST_F(UmacSim, BytesAfterAPromptStartTheNextAnswer) {
  // The status answer "\nstate: idle\n" is 13 bytes, so byte 13, the first byte of the next line,
  // becomes '>' and ends it. The rest of the status answer, starting "ardware_variant", is then
  // returned for "version", and the version answer is returned for "fli".
  startUmac({"corrupt:cmd=status,at=13,value=>"});
  char answer[256];
  size_t length = 0;
  ASSERT_EQ(m_agent->sendCommand("status", answer, sizeof answer, length), TVX_AGENT_OK);
  EXPECT_EQ(std::string(answer, length), "\nstate: idle\n");
  ASSERT_EQ(m_agent->sendCommand("version", answer, sizeof answer, length), TVX_AGENT_OK);
  EXPECT_EQ(std::string(answer, length), "ardware_variant: TVX4601\nlink: down\n");
  ASSERT_EQ(m_agent->sendCommand("fli", answer, sizeof answer, length), TVX_AGENT_OK);
  EXPECT_EQ(std::string(answer, length), "\nUMAC 3.12.0 (simulated radio module)\n");
}

TEST_F(UmacSim, ConnectStopsOnErrorAnswers) {
  startUmac({"error:cmd=,count=3"});
  // The empty line fails three times, and connect stops after the third with ERROR_ANSWER, sending
  // nothing else.
  EXPECT_EQ(m_agent->connect(), TVX_AGENT_ERROR_ANSWER);
  EXPECT_THAT(commands(), ElementsAre("", "", ""));
  // Resets the fixture so the second module starts in a fresh directory with an empty log.
  TearDown();
  SetUp();
  startUmac({"error:cmd=mib s 11-42-1-9 0"});
  EXPECT_EQ(m_agent->connect(), TVX_AGENT_ERROR_ANSWER);
  // An error on the disable command stops connect before "version" is sent.
  EXPECT_THAT(commands(), ElementsAre("", "mib q b 11-42-1-9", "mib s 11-42-1-9 0"));
}

TEST_F(UmacSim, EraseGoesInPiecesOf64KAndSkipsTheSecurityBitMemory) {
  startUmac();
  ASSERT_EQ(m_agent->erase(TVX_MEMORY_MAIN_FLASH, 0x10000, 0x28000), TVX_AGENT_OK);
  // The offset is added to the f8000000 window, and 0x28000 bytes split into 0x10000, 0x10000 and
  // 0x8000.
  EXPECT_THAT(commands(), ElementsAre("erase b f8010000 10000", "erase b f8020000 10000",
                                      "erase b f8030000 8000"));
  CaptureStdout();
  EXPECT_EQ(m_agent->erase(TVX_MEMORY_SECURITY_BIT, 0, 0xB0), TVX_AGENT_OK);
  EXPECT_THAT(GetCapturedStdout(), HasSubstr("[WRN]-[       modflash] Erasing Security Bit section skipped"));
  // Erasing the security bit memory logs a warning and sends no command.
  EXPECT_EQ(commands().size(), 3u);
}

TEST_F(UmacSim, WriteAndReadInPiecesOf128ThroughBothWindows) {
  startUmac();
  std::vector<uint8_t> data(300);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(m_agent->erase(TVX_MEMORY_MAIN_FLASH, 0, 0x10000), TVX_AGENT_OK);
  ASSERT_EQ(m_agent->write(TVX_MEMORY_MAIN_FLASH, 0x100, data.data(), data.size()), TVX_AGENT_OK);
  // Skips the single erase command. 300 bytes go as 0x80 + 0x80 + 0x2c (128 + 128 + 44); the data
  // i*7 starts 00 07 0E.
  std::vector<std::string> writes = commandsAfter(1);
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_THAT(writes[0], testing::StartsWith("mw b f8000100 80 00 07 0E "));
  EXPECT_THAT(writes[1], testing::StartsWith("mw b f8000180 80 "));
  EXPECT_THAT(writes[2], testing::StartsWith("mw b f8000200 2c "));
  EXPECT_EQ(flashBytes(0x100, 300), data);
  std::vector<uint8_t> back(300);
  ASSERT_EQ(m_agent->read(TVX_MEMORY_MAIN_FLASH, 0x100, back.data(), back.size()), TVX_AGENT_OK);
  EXPECT_EQ(back, data);
  // Skips the erase and the three writes; reads use the same 128-byte pieces.
  EXPECT_THAT(commandsAfter(4), ElementsAre("mr b f8000100 80", "mr b f8000180 80", "mr b f8000200 2c"));

  // 300 bytes to the MOTP window: pieces at f6000000, f6000080, ...; the
  // 176-byte memory refuses the second piece, which ends the write.
  ASSERT_EQ(m_agent->write(TVX_MEMORY_SECURITY_BIT, 0, data.data(), data.size()), TVX_AGENT_ERROR_ANSWER);
  // Skips 1 erase, 3 writes and 3 reads. Only two writes were sent: the 128-byte piece at offset 0
  // fits in 176 (0xB0) bytes, and the piece at 128 does not.
  std::vector<std::string> motp = commandsAfter(7);
  ASSERT_EQ(motp.size(), 2u);
  EXPECT_THAT(motp[0], testing::StartsWith("mw b f6000000 80 "));
  EXPECT_THAT(motp[1], testing::StartsWith("mw b f6000080 80 "));
  uint8_t head[4];
  ASSERT_EQ(m_agent->read(TVX_MEMORY_SECURITY_BIT, 0, head, 4), TVX_AGENT_OK);
  // data[1] is 7, so the first, accepted piece did reach the memory.
  EXPECT_EQ(head[1], 7);
  EXPECT_THAT(commandsAfter(9), ElementsAre("mr b f6000000 4"));
}

TEST_F(UmacSim, ReadFailuresReturnSix) {
  // The first read gets a non-hex character in its answer and parses no bytes. The error fault
  // skips one mr, so it hits the second read. The third read is left clean.
  startUmac({"corrupt:prefix=mr,at=1,value=Q", "error:prefix=mr,skip=1"});
  uint8_t data[16];
  CaptureStdout();
  EXPECT_EQ(m_agent->read(TVX_MEMORY_MAIN_FLASH, 0, data, 16), TVX_AGENT_READ_FAILED);
  EXPECT_EQ(m_agent->read(TVX_MEMORY_MAIN_FLASH, 0, data, 16), TVX_AGENT_READ_FAILED);
  EXPECT_EQ(m_agent->read(TVX_MEMORY_MAIN_FLASH, 0, data, 16), TVX_AGENT_OK);
  std::string log = GetCapturedStdout();
  EXPECT_THAT(log, HasSubstr("Unformat operation failed, expected bytes: 16, got bytes 0"));
  // After the failed parse, the send log shows 0 bytes received of the 16 wanted.
  EXPECT_THAT(log, HasSubstr("Send failed status 6 cmd size 16 rcvLength 387 rcvd 0 toRead 16"));
  EXPECT_THAT(log, HasSubstr("Agent returned command error 0x80000001\n"));
}

TEST_F(UmacSim, CorruptedDigitChangesTheDataRead) {
  // With no position or value given, the fault changes one digit of the mr answer, and the read
  // still succeeds with wrong data.
  startUmac({"corrupt:prefix=mr"});
  uint8_t data[4];
  ASSERT_EQ(m_agent->read(TVX_MEMORY_MAIN_FLASH, 0, data, 4), TVX_AGENT_OK);
  EXPECT_EQ(data[0], 0x0F);  // "FF" arrived as "0F"
  EXPECT_EQ(data[1], 0xFF);
}

TEST_F(UmacSim, FlashSizeFromFlashInformation) {
  STvxSimConfig cfg = config(STvxSimConfig::Mode::Umac);
  cfg.flashSizeKb = 2048;
  start(cfg);
  uint32_t size = 0;
  ASSERT_TRUE(m_agent->flashSizeKb(size));
  EXPECT_EQ(size, 2048u);
  // Flash size comes from "fli" alone, with no connect sequence before it.
  EXPECT_THAT(commands(), ElementsAre("fli"));
}

TEST_F(UmacSim, VariantFromMibThenFromStatus) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> mibs;
    std::vector<std::string> faults;
    bool ok;
    uint32_t hw, prod;
    std::vector<std::string> sent;
  } cases[] = {
      {{{"12-7-1-7", "0346"}}, {}, true, 1, 3, {"mib q b 12-7-1-7"}},
      {{{"12-7-1-7", ""}}, {}, true, 0, 0, {"mib q b 12-7-1-7", "status"}},  // status: TVX4000
      {{{"12-7-1-7", "01"}}, {}, true, 0, 0, {"mib q b 12-7-1-7", "status"}},  // too short
      {{{"12-7-1-7", ""}}, {"error:cmd=status"}, false, 7, 7, {"mib q b 12-7-1-7", "status"}},
  };
  for (const Case &c : cases) {
    STvxSimConfig cfg = config(STvxSimConfig::Mode::Umac);
    cfg.variant = "TVX4000";
    cfg.mibs = c.mibs;
    cfg.faults = c.faults;
    start(cfg);
    // Both outputs start at 7, so the failing case shows they are left untouched.
    uint32_t hw = 7, prod = 7;
    CaptureStdout();
    // A usable mib value gives the variant with no status query. An empty or too short value falls
    // back to "status", which for TVX4000 gives 0 and 0. An error on status makes getVariant
    // return false.
    EXPECT_EQ(m_agent->getVariant(hw, prod), c.ok);
    std::string log = GetCapturedStdout();
    EXPECT_EQ(hw, c.hw);
    EXPECT_EQ(prod, c.prod);
    EXPECT_EQ(commands(), c.sent);
    if (!c.ok) {
      EXPECT_THAT(log, HasSubstr("Unable to determine hw/prod variant info."));
    }
    // Each case needs a fresh directory and module, so the fixture is torn down and set up again.
    TearDown();
    SetUp();
  }
}

TEST_F(UmacSim, LostPromptTimesOutWithTheAnswerSoFar) {
  startUmac({"noprompt:cmd=version"});
  char answer[256];
  size_t length = 0;
  CaptureStdout();
  // Without a prompt the answer never ends; sendCommand times out, and the log reports the 38
  // bytes read so far.
  EXPECT_EQ(m_agent->sendCommand("version", answer, sizeof answer, length), TVX_AGENT_TIMEOUT);
  EXPECT_THAT(GetCapturedStdout(), HasSubstr("Last read timed out 38 bytes read"));
}

}  // namespace
