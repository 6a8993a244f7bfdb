/*
 * Tests of TvxCommandSession against a fake device lister whose modules cannot be reached. Each
 * test builds a library, user input and session through the fixture, calls one action, and checks
 * the returned code, resultCode(), resultMessage() and what the session wrote to its output
 * stream. Actions that log errors are run with standard output captured, since the log writes
 * there. The log singleton is released after each test so the next one creates a new log.
 */
#include "TvxCommandSession.h"

#include "TvxFakeDeviceLister.h"
#include "TvxLog.h"
#include "TvxResultCodes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>
#include <fstream>
#include <functional>
#include <sstream>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// The fixture owns every object make() creates, so the references the session holds stay valid for
// the whole test.
class TvxCommandSessionTest : public testing::Test {
protected:
  // At verbosity 0 only errors are logged, which the tests that capture standard output still look
  // for.
  void SetUp() override { TvxLog::setVerbosity(0); }
  void TearDown() override {
    // Releasing the log instance and restoring verbosity 1 keeps one test's log settings from
    // reaching the next test.
    TvxLog::releaseInstance();
    TvxLog::setVerbosity(1);
  }

  // Builds in dependency order: the library owns the fake lister, the user input refers to the
  // library and both streams, and the session refers to the library and the input. Calling it
  // again replaces all three.
  TvxCommandSession &make(std::vector<TvxDeviceDescription> a_devices) {
    m_library = std::make_unique<TvxImageLib>(
        std::make_unique<TvxFakeDeviceLister>(std::move(a_devices)));
    m_input = std::make_unique<TvxUserInput>(*m_library, m_in, m_out);
    m_session = std::make_unique<TvxCommandSession>(*m_library, *m_input, TvxManagedConfig(), m_out);
    return *m_session;
  }

  // Left empty, so any prompt the session shows reads end of input.
  std::istringstream m_in;
  // Collects everything the session prints, which the tests compare exactly.
  std::ostringstream m_out;
  std::unique_ptr<TvxImageLib> m_library;
  std::unique_ptr<TvxUserInput> m_input;
  std::unique_ptr<TvxCommandSession> m_session;
};

TEST_F(TvxCommandSessionTest, StartsWithoutError) {
  // A fresh session reports code 0 with "NoError." and no connection.
  TvxCommandSession &session = make({});
  EXPECT_EQ(session.resultCode(), 0);
  EXPECT_EQ(session.resultMessage(), "NoError.");
  EXPECT_FALSE(session.connected());
}

TEST_F(TvxCommandSessionTest, ListWithoutDevices) {
  TvxCommandSession &session = make({});
  EXPECT_EQ(session.listDevices(), 0);
  EXPECT_EQ(m_out.str(), "No devices detected.\n");
}

TEST_F(TvxCommandSessionTest, ListShowsEveryDevice) {
  // The second module has no network name and the third no port. The expected listing shows a
  // "Network:" line only for modules that have a name.
  TvxCommandSession &session = make({tvxFakeModule("wlan0", "/dev/ttyACM0", "0201", "SN0001"),
                                     tvxFakeModule("", "/dev/ttyACM1", "0202", ""),
                                     tvxFakeModule("wlan2", "", "F001", "USBSERIAL")});
  // The boot-loader message goes to the log on standard output, not to m_out.
  CaptureStdout();
  EXPECT_EQ(session.listDevices(), 0);
  const std::string log = GetCapturedStdout();
  EXPECT_EQ(m_out.str(),
            "Detected Devices:\n"
            "(1) wlan0 PID: 0201 SN: SN0001\n"
            "    Network: \"wlan0\" \n"
            "(2)  PID: 0202 SN: \n"
            "(3) wlan2 PID: F001 SN: \n"
            "    Network: \"wlan2\" \n");
  // The boot loader keeps its identity in the OTP database, which needs the
  // module; the listing says so in the log.
  EXPECT_NE(log.find("[ERR]-[       modflash] Bootloader SerialNumber and PID not available. "
                     "Run with elevated privileges.\n"),
            std::string::npos)
      << log;
}

TEST_F(TvxCommandSessionTest, ConvertChecksTheFileThenFailsAsNotAPdb) {
  TvxCommandSession &session = make({});
  // The empty path and a missing path both fail the file check with TVX_RESULT_INVALID_FILE.
  EXPECT_EQ(session.convertPdbFileToXml(""), TVX_RESULT_INVALID_FILE);
  EXPECT_EQ(session.resultMessage(), "Invalid file.");
  EXPECT_EQ(session.convertPdbFileToXml("/nonexistent/db.bin"), TVX_RESULT_INVALID_FILE);

  // mkstemp needs a writable array ending in XXXXXX. The descriptor is closed at once because only
  // an existing, empty file is needed.
  char path[] = "/tmp/tvx-session-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  // The empty file passes the file check but fails as a database, with its own code and message.
  EXPECT_EQ(session.convertPdbFileToXml(path), TVX_RESULT_PDB_INVALID);
  EXPECT_EQ(session.resultMessage(), "PDB binary invalid, or not a PDB");
  EXPECT_EQ(m_out.str(), "");  // nothing half-written on the output
  unlink(path);
}

TEST_F(TvxCommandSessionTest, ConnectFailsWithTheConnectionText) {
  TvxCommandSession &session = make({});
  // The failure message names the module's port when it has one.
  EXPECT_FALSE(session.connect(tvxFakeModule("wlan0", "/dev/ttyACM0", "0201", "")));
  EXPECT_FALSE(session.connected());
  EXPECT_EQ(session.resultCode(), TVX_RESULT_CONNECT_FAILED);
  EXPECT_EQ(session.resultMessage(), "Unable to initialize a connection to /dev/ttyACM0.");

  // Without a port, the message names the network name instead.
  EXPECT_FALSE(session.connect(tvxFakeModule("wlan1", "", "0201", "")));
  EXPECT_EQ(session.resultCode(), TVX_RESULT_CONNECT_FAILED);
  EXPECT_EQ(session.resultMessage(), "Unable to initialize a connection to wlan1.");
  EXPECT_EQ(m_out.str(), "");
}

// Without a connection every action fails in its own way; "-nq", which only
// reports, reports the module as unable.
TEST_F(TvxCommandSessionTest, ActionsWithoutAModuleFailWithTheirCodes) {
  TvxCommandSession &session = make({});
  const STvxAddressRange range{0x1000, 0x20};
  // Selector "1db" with database 0 is a known database. "4db" with database -1 makes each MIB
  // action report "Unsupported database Id" with the selector text.
  const TvxMibArgument mib{"1db", 0, {0x60, 2, 1, 6}};
  const TvxMibArgument unknownDb{"4db", -1, {0x60, 2, 1, 6}};
  const std::vector<uint8_t> value{0x20, 0x01};
  // Only the config part is requested for the XML output action.
  STvxAreaRequests xml;
  xml.config.requested = true;
  // One row per action: the label printed on failure, the call, and the code and message the
  // session must both return and keep.
  struct Case {
    const char *action;
    std::function<int()> run;
    int code;
    std::string message;
  } cases[] = {
      {"-t", [&] { return session.deviceInfo(); }, TVX_RESULT_VARIANT_UNAVAILABLE, ""},
      {"-nq", [&] { return session.motpAvailable(); }, TVX_RESULT_OK, "NoError."},
      {"-kq", [&] { return session.securityBitQuery(); }, TVX_RESULT_SECURITY_BIT_FAILED,
       "Security Bit memory operation failed"},
      {"-kl", [&] { return session.securityBitLock(); }, TVX_RESULT_SECURITY_BIT_FAILED,
       "Security Bit memory operation failed"},
      {"-q", [&] { return session.printMemory(range, ""); }, TVX_RESULT_DEBUG_COMMAND_FAILED,
       "Debug command failed."},
      {"-e", [&] { return session.eraseMemory(range, true); }, TVX_RESULT_DEBUG_COMMAND_FAILED,
       "Debug command failed."},
      {"-m", [&] { return session.queryMib(mib); }, TVX_RESULT_QUERY_MIB_FAILED, "Unable to query MIB"},
      {"-m 4db", [&] { return session.queryMib(unknownDb); }, TVX_RESULT_QUERY_MIB_FAILED,
       "Unsupported database Id: 4db"},
      {"-s", [&] { return session.setMib(mib, value); }, TVX_RESULT_EDIT_MIB, "Cannot set MIB 1db-60-2-1-6"},
      {"-s 4db", [&] { return session.setMib(unknownDb, value); }, TVX_RESULT_SET_MIB_FIELD,
       "Unsupported database Id: 4db"},
      {"-a", [&] { return session.addMib(mib, value); }, TVX_RESULT_EDIT_MIB, "Cannot add MIB 1db-60-2-1-6"},
      {"-x", [&] { return session.deleteMib(mib); }, TVX_RESULT_DELETE_MIB_FIELD,
       "Cannot delete MIB 1db-60-2-1-6"},
      {"-x 4db", [&] { return session.deleteMib(unknownDb); }, TVX_RESULT_DELETE_MIB_FIELD,
       "Unsupported database Id: 4db"},
      {"-xc", [&] { return session.outputDatabaseXml(xml); }, TVX_RESULT_PDB_XML_FAILED,
       "Unable to retrieve PBD XML"},
  };
  CaptureStdout();  // each failure is logged as an error
  for (const Case &c : cases) {
    // listDevices returns 0, so every case starts from a result of 0 rather than from the previous
    // case's failure.
    session.listDevices();  // back to 0 first
    EXPECT_EQ(c.run(), c.code) << c.action;
    EXPECT_EQ(session.resultCode(), c.code) << c.action;
    EXPECT_EQ(session.resultMessage(), c.message) << c.action;
  }
  const std::string log = GetCapturedStdout();
  EXPECT_NE(log.find("[ERR]"), std::string::npos);
  // -nq and -kl also print their outcome on the session output, not only in the log.
  EXPECT_NE(m_out.str().find("MOTP available: No"), std::string::npos) << m_out.str();
  EXPECT_NE(m_out.str().find("Locking the Security Bit memory: Failed"), std::string::npos);
}

// Each case drops the part that failed in the case before. This shows the order image, OTP, MOTP,
// config, then reset, and that flashing stops at the first failure. With neither parts nor reset
// requested the result is TVX_RESULT_OK.
TEST_F(TvxCommandSessionTest, FlashStopsAtTheFirstPartInItsOrder) {
  TvxCommandSession &session = make({});
  // Builds a request with only the requested flags set. File names stay empty.
  auto request = [](bool a_image, bool a_otp, bool a_config, bool a_motp) {
    STvxAreaRequests r;
    r.image.requested = a_image;
    r.otp.requested = a_otp;
    r.config.requested = a_config;
    r.motp.requested = a_motp;
    return r;
  };
  struct Case {
    STvxAreaRequests parts;
    bool reset;
    int code;
  } cases[] = {
      {request(true, true, true, true), false, TVX_RESULT_FLASH_IMAGE_FAILED},
      {request(false, true, true, true), false, TVX_RESULT_WRITE_OTP_FAILED},
      {request(false, false, true, true), false, TVX_RESULT_WRITE_MOTP_FAILED},
      {request(false, false, true, false), true, TVX_RESULT_WRITE_CONFIG_FAILED},
      {request(false, false, false, false), true, TVX_RESULT_RESET_FAILED},
      {request(false, false, false, false), false, TVX_RESULT_OK},  // nothing to do
  };
  CaptureStdout();
  for (const Case &c : cases) {
    // "out" is the folder argument; the code checked depends only on the parts and the reset flag.
    EXPECT_EQ(session.flash("out", c.parts, c.reset), c.code);
    EXPECT_EQ(session.resultCode(), c.code);
  }
  GetCapturedStdout();
}

// A failed backup does not leave its code behind: the following flash with nothing to do returns
// TVX_RESULT_OK and "NoError.".
TEST_F(TvxCommandSessionTest, FailedBackupDoesNotDecideTheFlashThatFollows) {
  TvxCommandSession &session = make({});
  STvxAreaRequests backups;
  backups.image.requested = true;
  backups.image.file = "image.bak";
  CaptureStdout();
  EXPECT_EQ(session.backup(backups), TVX_RESULT_BACKUP_IMAGE_FAILED);
  EXPECT_EQ(session.flash("", STvxAreaRequests(), false), TVX_RESULT_OK);
  EXPECT_EQ(session.resultMessage(), "NoError.");
  backups.image.requested = false;
  backups.motp.requested = true;
  backups.motp.file = "motp.bak";
  // A MOTP backup with a file name fails with TVX_RESULT_PDB_XML_FAILED, while an empty name fails
  // with TVX_RESULT_INVALID_FILE.
  EXPECT_EQ(session.backup(backups), TVX_RESULT_PDB_XML_FAILED);
  backups.motp.file.clear();  // no file name
  EXPECT_EQ(session.backup(backups), TVX_RESULT_INVALID_FILE);
  GetCapturedStdout();
}

}  // namespace
