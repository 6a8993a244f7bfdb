/*
 * In-process tests of TvxFlashProgram. runProgram builds argv, hands the program a fake lister, a
 * string-backed input and output and error streams, captures the log from standard output, and
 * returns the exit status, the texts and how often the lister was called. The cases check each
 * kind of exit status (invalid input, selection, connection, action), the closing "[n] FAIL" or
 * "[0] SUCCESS" line, and which paths never reach the lister or create a log. The fixture releases
 * the log after each test because the program creates it.
 */
#include "TvxFlashProgram.h"

#include "TvxFakeDeviceLister.h"
#include "TvxLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <unistd.h>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Two fake modules with the same PID but different names, ports and serials.
const TvxDeviceDescription WLAN0 = tvxFakeModule("wlan0", "/dev/ttyACM0", "0201", "SN0");
const TvxDeviceDescription WLAN1 = tvxFakeModule("wlan1", "/dev/ttyACM1", "0201", "SN1");

// status stays -1 until run() returns. listerCalls is counted by the fake lister through the
// pointer passed to it.
struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
  std::string log;  // what the log facility wrote to standard output
  int listerCalls = 0;
};

// Runs the program in this process with the given modules and typed answers.
ProgramRun runProgram(std::vector<std::string> a_args, std::vector<TvxDeviceDescription> a_devices = {},
               const std::string &a_answers = "") {
  // The program name is prepended. a_args is not changed after the pointers are taken, so they
  // stay valid during run().
  a_args.insert(a_args.begin(), "modflash");
  std::vector<const char *> argv;
  for (const std::string &a : a_args) argv.push_back(a.c_str());
  argv.push_back(nullptr);

  ProgramRun run;
  std::istringstream in(a_answers);
  std::ostringstream out, err;
  // The fake gets the devices and the counter. The answers string feeds every prompt, so an empty
  // string means end of input at the first prompt.
  TvxFlashProgram program(
      std::make_unique<TvxFakeDeviceLister>(std::move(a_devices), true, &run.listerCalls), in,
      out, err);
  // The log writes to standard output, so it is captured separately from the program's own output
  // stream.
  CaptureStdout();
  run.status = program.run(static_cast<int>(a_args.size()), argv.data());
  run.log = GetCapturedStdout();
  run.out = out.str();
  run.err = err.str();
  return run;
}

class TvxFlashProgramTest : public testing::Test {
protected:
  void TearDown() override {
    TvxLog::releaseInstance();
    TvxLog::setVerbosity(1);
  }
};

TEST_F(TvxFlashProgramTest, InvalidCommandLineIsStatus1WithoutResultLine) {
  // -p with no argument fails before any action. The output is the error line and usage, with no
  // closing result line.
  ProgramRun run = runProgram({"-p"}, {WLAN0});
  EXPECT_EQ(run.status, TVX_EXIT_INVALID_INPUT);
  EXPECT_EQ(run.out.rfind("ERROR: Invalid input. Check command line arguments\nUsage: modflash [\n", 0), 0u);
  EXPECT_EQ(run.out.find("SUCCESS"), std::string::npos);
  EXPECT_EQ(run.out.find("FAIL"), std::string::npos);
  EXPECT_EQ(run.err, "");
}

TEST_F(TvxFlashProgramTest, HelpWinsOverVersionAndNeitherPrintsAResultLine) {
  // -h wins over -v: version lines, usage and examples are printed, -t is not carried out, no log
  // is created and the lister is never asked.
  ProgramRun help = runProgram({"-v", "-h", "-t"}, {WLAN0});
  EXPECT_EQ(help.status, TVX_EXIT_SUCCESS);
  EXPECT_EQ(help.out.rfind("modflash: 0.0.0 ", 0), 0u);
  EXPECT_NE(help.out.find("\nlibtvximage: 0.0.0 "), std::string::npos);
  EXPECT_NE(help.out.find("Usage: modflash [\n"), std::string::npos);
  EXPECT_NE(help.out.find("\n    Query\n"), std::string::npos);
  EXPECT_EQ(help.out.find("[0]"), std::string::npos);
  EXPECT_EQ(help.log, "");  // no log was created
  EXPECT_EQ(help.listerCalls, 0);

  ProgramRun version = runProgram({"-v", "-l"});
  EXPECT_EQ(version.status, TVX_EXIT_SUCCESS);
  EXPECT_EQ(version.out.find("Usage"), std::string::npos);
  // With -v alone the output is exactly the two version lines, so -l is not carried out either.
  EXPECT_EQ(std::count(version.out.begin(), version.out.end(), '\n'), 2);
}

TEST_F(TvxFlashProgramTest, ListDevices) {
  // The listing is followed by a blank line and the result line "[0] SUCCESS ".
  ProgramRun run = runProgram({"-l", "-t"}, {WLAN0, WLAN1});
  EXPECT_EQ(run.status, TVX_EXIT_SUCCESS);
  EXPECT_EQ(run.out,
            "Detected Devices:\n"
            "(1) wlan0 PID: 0201 SN: SN0\n"
            "    Network: \"wlan0\" \n"
            "(2) wlan1 PID: 0201 SN: SN1\n"
            "    Network: \"wlan1\" \n"
            "\n[0] SUCCESS \n");
  EXPECT_EQ(run.err, "");

  run = runProgram({"-l"});
  EXPECT_EQ(run.out, "No devices detected.\n\n[0] SUCCESS \n");
}

TEST_F(TvxFlashProgramTest, ConvertFileFailsWithItsResultCode) {
  // -xf without a name fails the file check. The bracketed number in the result line matches the
  // exit status.
  ProgramRun run = runProgram({"-xf"}, {WLAN0});
  EXPECT_EQ(run.status, TVX_EXIT_ACTION_FAILED);
  EXPECT_EQ(run.err, "ERROR: Invalid file.\n");
  EXPECT_EQ(run.out, "\n[4] FAIL\n");

  // An existing, empty file passes the file check but is not a database.
  char path[] = "/tmp/tvx-program-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  run = runProgram({"-xf", path, "-t"}, {WLAN0});  // conversion needs no device
  EXPECT_EQ(run.listerCalls, 0);
  EXPECT_EQ(run.status, TVX_EXIT_ACTION_FAILED);
  EXPECT_EQ(run.err, "ERROR: PDB binary invalid, or not a PDB\n");
  EXPECT_EQ(run.out, "\n[4] FAIL\n");
  unlink(path);
}

// Each row fails before connecting: no modules, a named module that is absent, or several modules
// while -f forbids the prompt.
TEST_F(TvxFlashProgramTest, SelectionFailuresAreStatus2) {
  struct Case {
    std::vector<std::string> args;
    std::vector<TvxDeviceDescription> devices;
    std::string err;
  } cases[] = {
      {{"-t"}, {}, "ERROR: No candidate devices were detected.\n"},
      {{"-t", "-p", "wlan9"}, {WLAN0}, "ERROR: Can't detect device wlan9\n"},
      {{"-t", "-f"},
       {WLAN0, WLAN1},
       "ERROR: Multiple devices are detected, but prompting is disabled. Cannot auto-select "
       "from multiple device.\n"},
  };
  for (const Case &c : cases) {
    ProgramRun run = runProgram(c.args, c.devices);
    EXPECT_EQ(run.status, TVX_EXIT_SELECTION_FAILED) << c.err;
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "\n[2] FAIL\n");
  }
}

TEST_F(TvxFlashProgramTest, DeclinedPromptEndsWithoutError) {
  // With two modules the program prompts. The answer 0 quits, which counts as success with nothing
  // on the error stream.
  ProgramRun run = runProgram({"-e", "0x0:0x10"}, {WLAN0, WLAN1}, "0\n");
  EXPECT_EQ(run.status, TVX_EXIT_SUCCESS);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            "(1) wlan0 (PID: 0201)\n(2) wlan1 (PID: 0201)\n(0) To quit\n"
            "Please select the device: \n[0] SUCCESS \n");
}

TEST_F(TvxFlashProgramTest, ChosenDeviceThatCannotBeReachedIsStatus3) {
  // The module is chosen in each of three ways: the only module, a named one, or one picked at the
  // prompt (answer "2"). Connecting then fails with status 3.
  struct Case {
    std::vector<std::string> args;
    std::vector<TvxDeviceDescription> devices;
    std::string answers;
  } cases[] = {
      {{"-t"}, {WLAN0}, ""},
      {{"-q", "0x1000:0x20", "dump.txt", "-p", "wlan1"}, {WLAN0, WLAN1}, ""},
      {{"-c", "-o", "-r"}, {WLAN0, WLAN1}, "2\n"},
      {{"-r"}, {WLAN0}, ""},
  };
  for (const Case &c : cases) {
    ProgramRun run = runProgram(c.args, c.devices, c.answers);
    EXPECT_EQ(run.status, TVX_EXIT_CONNECTION_FAILED);
    EXPECT_EQ(run.err, "ERROR: Unable to connect to device\n");
    EXPECT_TRUE(run.out.ends_with("\n[3] FAIL\n")) << run.out;
  }
  // The print file names a relative path, and it must not exist after the failed connection.
  EXPECT_EQ(access("dump.txt", F_OK), -1);  // no output file was created
}

TEST_F(TvxFlashProgramTest, VerbosityAndFlashSizeReachTheLog) {
  // With -g 3 both debug and info lines reach the log.
  ProgramRun run = runProgram({"-g", "3", "-si", "4096", "-l"});
  EXPECT_NE(run.log.find("[DBG]-[       modflash] Log created\n"), std::string::npos) << run.log;
  EXPECT_NE(run.log.find("[INF]-[       modflash] Setting user specified flash size 4096\n"),
            std::string::npos)
      << run.log;

  // The preset verbosity 5 is not kept: without -g the program sets 0, so the info line about the
  // flash size is not logged.
  TvxLog::setVerbosity(5);
  run = runProgram({"-si", "4096", "-l"});
  EXPECT_EQ(TvxLog::verbosity(), 0);  // without "-g" only errors are logged
  EXPECT_EQ(run.log, "");
}

}  // namespace
