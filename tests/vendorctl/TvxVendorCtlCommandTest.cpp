// Every command of vendorctl's table against the simulated driver: the exact
// standard output and the vendor data that the driver received.
#include "TvxVendorCtlSimFixture.h"

#include <csignal>
#include <net/if.h>

namespace {

// "cmd=<id> data=<hex>" of each logged vendor command, the interface checked.
std::vector<std::string> commands(const std::vector<std::string> &a_log) {
  // The index is looked up in the current namespace. A line with another prefix is kept with a
  // marker, so the comparison shows it rather than dropping it.
  const std::string prefix = "VENDOR if=" + std::to_string(if_nametoindex("tvx0")) + " ";
  std::vector<std::string> out;
  for (const std::string &line : a_log)
    out.push_back(line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : "wrong interface: " + line);
  return out;
}

// This text appears unchanged inside the expected vendor data of the cases that pass it.
const std::string kMac = "02A5C3000975";

TEST_F(TvxVendorCtlSimTest, EveryCommandOfTheTable) {
  // Loads the simulated crash text before the table, so the fgl case with destination 2 prints it.
  control("crashlog type=1 text=assert in task 4 at 0x80001001");
  struct Case {
    std::vector<std::string> command;  // after "-s"
    std::string out;
    std::vector<std::string> sent;
  } cases[] = {
      {{"aba", kMac, "1", "64"},
       "Block ACK added \naba) Add Block ACK OK\n",
       {"cmd=15 data=0F0000000000000002A5C30009750100000040000000"}},
      {{"qba", kMac, "1"},
       "Block ACK status is in progress...\nqba) Query Block ACK status OK\n",
       {"cmd=25 data=190000000000000002A5C300097501000000"}},
      {{"qba", kMac},
       "Block ACK status is insufficient resources\nqba) Query Block ACK status OK\n",
       {"cmd=25 data=190000000000000002A5C300097500000000"}},
      {{"dba", kMac, "1"},
       "Block ACK deleted \ndba) Send del Block ACK OK\n",
       {"cmd=20 data=140000000000000002A5C300097501000000"}},
      {{"lm", kMac, "3", "4"},  // its report events are dropped (-f below)
       "Link measure requested\nlm) Link measurement request OK\n",
       {"cmd=21 data=150000000000000002A5C3000975000304"}},
      {{"qmib", "61-7f-1-1", "12-10-1-2"},
       "Query MIB 61-7f-1-1 OK (len=1) 00\nQuery MIB 12-10-1-2 OK (len=4) 00010000\n"
       "qmib) Query a range of MIBs OK\n",
       {"cmd=24 data=1800000000000000617F0101", "cmd=24 data=180000000000000012100102"}},
      {{"smib", "18-2-1-f", "010F"},
       "Set 18-2-1-f\nsmib) Set a range of MIBs OK\n",
       {"cmd=14 data=0E000000000000001802010F010F", "cmd=24 data=18000000000000001802010F"}},
      {{"aim1", "1"}, "Aiming mode is ON\naim1) Enable/Disable Aiming mode OK\n", {"cmd=30 data=1E0000000000000001"}},
      {{"aim1", "0"}, "Aiming mode is OFF\naim1) Enable/Disable Aiming mode OK\n", {"cmd=30 data=1E0000000000000000"}},
      {{"aim2", "5"},
       "Aiming mode set on channel 5\naim2) Set aiming mode on with channel OK\n",
       {"cmd=30 data=1E000000000000000105"}},
      {{"aim3", "4", kMac},
       "Aiming mode enabled\naim3) Set aiming mode on with BSSID/channel OK\n",
       {"cmd=30 data=1E00000000000000010402A5C3000975"}},
      {{"fel", "1"}, "Firmware logs enabled\nfel) Enable/Disable firmware logs OK\n", {"cmd=33 data=210000000000000001"}},
      {{"fel", "0"}, "Firmware logs disabled\nfel) Enable/Disable firmware logs OK\n", {"cmd=33 data=210000000000000000"}},
      {{"pm", "1"}, "Power mode set 1\npm) Set power mode OK\n", {"cmd=1 data=010000000000000001"}},
      {{"rs"}, "Wait for device return 0\nrs) Issue firmware reset OK\n", {"cmd=29 data=1D0000000000000000"}},
      {{"fgl", "1"}, "fgl) Trigger getting firmware crash logs OK\n", {"cmd=32 data=20000000000000000101"}},
      {{"fgl", "1", "2"},
       "assert in task 4 at 0x80001001\nfgl) Trigger getting firmware crash logs OK\n",
       {"cmd=32 data=20000000000000000201"}},
      {{"dbsc_en", "3", kMac},
       "DBSC status 0x00000100 CAPABLE\ndbsc_en) Enable DBSC OK\n",
       {"cmd=24 data=180000000000000012100102", "cmd=34 data=2200000000000000010302A5C3000975"}},
      {{"dbsc_dis", "3", kMac},
       "DBSC status 0x00000100 CAPABLE\ndbsc_dis) Disable DBSC OK\n",
       {"cmd=24 data=180000000000000012100102", "cmd=34 data=2200000000000000000302A5C3000975"}},
      {{"dbsc", "1"},
       "DBSC status 0x00000100 CAPABLE\ndbsc) Set DBSC OK\n",
       {"cmd=24 data=180000000000000012100102", "cmd=34 data=220000000000000001"}},
      {{"dbsc", "0", "6", kMac},
       "LINE 2057\nDBSC status 0x00000100 CAPABLE\ndbsc) Set DBSC OK\n",
       {"cmd=24 data=180000000000000012100102", "cmd=34 data=2200000000000000000602A5C3000975"}},
      {{"notif", "set", "2", "drop", "0x10", "5"},
       "notif) Notification filter commands OK\n",
       {"cmd=36 data=240000000000000000000200" "0000" "FFFFFFFF0000" "10000500" "0000" "01000000"}},
      {{"notif", "add", "3", "allow", "010", "0"},  // octal class id
       "notif) Notification filter commands OK\n",
       {"cmd=36 data=240000000000000000000300" "0000" "FFFFFFFF0000" "08000000" "0000" "00000000"}},
      {{"notif", "show", "2"},
       "Filter id=2 mask(classId=65535, serviceId=65535) desired(classId=16, serviceId=5) action=disallow\n"
       "notif) Notification filter commands OK\n",
       {"cmd=35 data=230000000000000000000200"}},
      {{"notif", "remove", "2"},
       "notif) Notification filter commands OK\n",
       {"cmd=36 data=240000000000000000000200" "01" + std::string(34, '0')}},
  };
  // Drains entries made before the loop, so the first case compares only its own requests.
  takeLog();
  for (const Case &c : cases) {
    // Each case is a separate run with the same interface and -f options. -s then takes the case's
    // command words.
    std::vector<std::string> arguments{"-i", "tvx0", "-f", "20", "-f", "21", "-f", "24", "-s"};
    arguments.insert(arguments.end(), c.command.begin(), c.command.end());
    TvxVendorCtlResult result = run(arguments);
    // The command word labels each failed expectation with its case.
    const std::string name = c.command.front();
    EXPECT_EQ(result.status, 0) << name << "\n" << result.out << result.err;
    EXPECT_EQ(result.out, c.out) << name;
    // takeLog drains the log each time, so this compares the requests of this run only, in the
    // order they were sent.
    EXPECT_EQ(commands(takeLog()), c.sent) << name;
  }
  // The listing probes every slot quietly (the driver refuses the empty
  // ones): the remaining filter 3 is found, and nothing else is said.
  TvxVendorCtlResult listing = run({"-i", "tvx0", "-s", "notif", "show"});
  EXPECT_EQ(listing.status, 0);
  EXPECT_EQ(listing.out,
            "Filter id=3 mask(classId=65535, serviceId=65535) desired(classId=8, serviceId=0) action=allow\n"
            "Filter capacity: 8\nnotif) Notification filter commands OK\n");
  std::vector<std::string> probes = commands(takeLog());
  // One listing makes nine requests. Only the first and the last are compared in full.
  ASSERT_EQ(probes.size(), 9u);
  EXPECT_EQ(probes[0], "cmd=35 data=23000000000000000000FFFF");
  EXPECT_EQ(probes[8], "cmd=35 data=230000000000000000000700");
  // With no filter left.
  ASSERT_EQ(run({"-i", "tvx0", "-s", "notif", "remove", "3"}).status, 0);
  listing = run({"-i", "tvx0", "-s", "notif", "show"});
  EXPECT_EQ(listing.status, 0);
  EXPECT_EQ(listing.out, "Filter capacity: 8\nNo filters are present\nnotif) Notification filter commands OK\n");
}

TEST_F(TvxVendorCtlSimTest, CommandsRunInOrderAndStopAtTheFirstFailure) {
  // Several commands in one run, in command-line order.
  TvxVendorCtlResult result = run({"-i", "tvx0", "-s", "pm", "0", "-s", "qmib", "12-10-1-2", "-s", "fel", "1"});
  // Results go to standard output in command-line order, while the Added lines for queueing go to
  // standard error.
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            "Power mode set 0\npm) Set power mode OK\nQuery MIB 12-10-1-2 OK (len=4) 00010000\n"
            "qmib) Query a range of MIBs OK\nFirmware logs enabled\nfel) Enable/Disable firmware logs OK\n");
  EXPECT_EQ(result.err, "Added \"Set power mode\" command\nAdded \"Query a range of MIBs\" command\n"
                        "Added \"Enable/Disable firmware logs\" command\n");
  // Drains this run's requests before the failure cases.
  takeLog();

  // pm 2 fails before any request, and nothing queued after it runs.
  result = run({"-i", "tvx0", "-s", "pm", "2", "-s", "aim1", "1"});
  // pm 2 fails its argument check, so aim1 queued after it never runs. The empty log shows no
  // request reached the driver.
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "Error: Invalid power mode setting 2\npm) Set power mode FAIL\n");
  EXPECT_TRUE(takeLog().empty());

  // The driver refuses a command: its failure line, then the FAIL line.
  control("fault error:cmd=30,code=5");
  result = run({"-i", "tvx0", "-s", "aim1", "1", "-s", "fel", "1"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.out.find("Error:Unable to turn aiming mode ON\naim1) Enable/Disable Aiming mode FAIL\n"),
            std::string::npos)
      << result.out;
  // No "fel)" line at all proves the queue stopped at the failure.
  EXPECT_EQ(result.out.find("fel)"), std::string::npos) << result.out;
  EXPECT_EQ(commands(takeLog()), std::vector<std::string>{"cmd=30 data=1E0000000000000001"});
  control("faults-clear");

  // A query-back that differs fails the set; the remaining pairs are skipped.
  control("fault size:cmd=24,bytes=3");
  result = run({"-i", "tvx0", "-s", "smib", "18-2-1-f", "0102", "61-7f-1-1", "01"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "Error: MIB set check failed for 18-2-1-f\nsmib) Set a range of MIBs FAIL\n");
  // Two entries: the first pair's set and its query-back, as in the table's smib case. The second
  // pair is never sent.
  EXPECT_EQ(takeLog().size(), 2u);
  control("faults-clear");

  // A device that is not DBSC capable.
  control("mib 12-10-1-2=00000000");
  result = run({"-i", "tvx0", "-s", "dbsc_en", "3", kMac});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out,
            "DBSC status 0x00000000 NOT CAPABLE\nError: The device does not support DBSC\n"
            "dbsc_en) Enable DBSC FAIL\n");
  // Only the capability query is logged, so the enable request is never sent.
  EXPECT_EQ(commands(takeLog()), std::vector<std::string>{"cmd=24 data=180000000000000012100102"});

  // Crash log types and destinations outside the table.
  result = run({"-i", "tvx0", "-s", "fgl", "0"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "Error: Crash log type 0 not supported\nfgl) Trigger getting firmware crash logs FAIL\n");
  result = run({"-i", "tvx0", "-s", "fgl", "2", "3"});
  EXPECT_EQ(result.out, "Error: Crash log dest 3 not supported\nfgl) Trigger getting firmware crash logs FAIL\n");
  // Neither rejected run sent anything. One check covers both, since the log was not drained
  // between them.
  EXPECT_TRUE(takeLog().empty());
}

// A MIB value is printed whole up to the largest entry (255 bytes); a reply
// without the value is a failure.
TEST_F(TvxVendorCtlSimTest, QueryMibGivesTheWholeValueOrFails) {
  std::string value;
  // Builds 255 bytes as 510 hex digits. The first digit steps by 1 and the second by 7, modulo 16,
  // so byte 1 is "17" and byte 2 is "2E". A cut or shifted value therefore shows.
  for (int i = 0; i < 255; ++i) value += "0123456789ABCDEF"[i % 16], value += "0123456789ABCDEF"[(i * 7) % 16];
  control("mib 30-1-1-1=" + value);
  // The second MIB holds the first 129 bytes of the same value, 258 digits.
  control("mib 30-1-1-2=" + value.substr(0, 2 * 129));
  // out is the output before the summary line, which the loop appends from status.
  struct Case {
    const char *fault;
    const char *mib;
    int status;
    std::string out;
  } cases[] = {
      {"", "30-1-1-1", 0, "Query MIB 30-1-1-1 OK (len=255) " + value + "\n"},
      {"", "30-1-1-2", 0, "Query MIB 30-1-1-2 OK (len=129) " + value.substr(0, 2 * 129) + "\n"},
      {"nodata:cmd=24", "30-1-1-1", 1,
       "Error: No vendor data found in reply\nError: Failed to issue QueryMib command: No data available\n"
       "Error: Failed to query MIB 30-1-1-1\n"},
      {"size:cmd=24,bytes=256", "30-1-1-1", 1,
       "Error: Failed to query MIB 30-1-1-1: reply longer than 255 bytes\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fault);
    // Faults are cleared at the start of every case so none carries over. An empty fault string
    // sets none.
    control("faults-clear");
    if (*c.fault != '\0') control(std::string("fault ") + c.fault);
    TvxVendorCtlResult result = run({"-i", "tvx0", "-s", "qmib", c.mib});
    EXPECT_EQ(result.status, c.status);
    // Every case ends with the summary line, OK for status 0 and FAIL otherwise.
    EXPECT_EQ(result.out, c.out + "qmib) Query a range of MIBs " + (c.status == 0 ? "OK" : "FAIL") + "\n");
  }
}

// SIGINT, SIGTERM and SIGHUP stop a queue of commands: the command under way
// ends, no further one is sent, and the run fails. A driver that never
// answers does not hold the run.
TEST_F(TvxVendorCtlSimTest, ASignalStopsTheQueueOfCommands) {
  const struct {
    int number;
    const char *name;
  } signals[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
  for (const auto &signal : signals) {
    SCOPED_TRACE(signal.name);
    // While it waits for the device after a reset.
    takeLog();
    TvxVendorCtlProcess waiting(m_directory);
    // Two resets and an aim1 are queued. The signal lands during the first reset's wait, leaving
    // the second reset and aim1 as the two unsent commands.
    waiting.start({"-i", "tvx0", "-f", "24", "-s", "rs", "30", "-s", "rs", "30", "-s", "aim1", "1"});
    // Waiting for the printed line makes the signal arrive after the reset request, not before the
    // run starts.
    ASSERT_TRUE(tvxWaitUntil([&] { return waiting.out().find("Wait for device return 30\n") != std::string::npos; }));
    waiting.signal(signal.number);
    // The bound turns a run that ignores the signal into a failed test instead of a hang.
    TvxVendorCtlResult result = waiting.wait(std::chrono::seconds(20));
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    // The reset under way still reports OK after the Received line, yet the status is 1 because
    // the queue was cut.
    EXPECT_EQ(result.out, "Wait for device return 30\nReceived " + std::string(signal.name) +
                              "\nrs) Issue firmware reset OK\n");
    EXPECT_NE(result.err.find("Error: Run stopped; 2 queued command(s) not sent\n"), std::string::npos)
        << result.err;
    EXPECT_EQ(commands(takeLog()), std::vector<std::string>{"cmd=29 data=1D0000000000000000"});

    // While it waits for an answer that never comes.
    control("fault silent:cmd=29");
    TvxVendorCtlProcess silent(m_directory);
    silent.start({"-i", "tvx0", "-s", "rs", "-s", "aim1", "1"});
    // The first VENDOR entry shows the reset request reached the driver before the signal is sent.
    ASSERT_TRUE(tvxWaitUntil([&] { return !m_sim.log("VENDOR").empty(); }));
    silent.signal(signal.number);
    result = silent.wait(std::chrono::seconds(20));
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    // The reset under way fails here, and aim1 is still never sent, as the single log entry shows.
    EXPECT_NE(result.out.find("Error: unable to issue reset\nrs) Issue firmware reset FAIL\n"), std::string::npos)
        << result.out;
    EXPECT_EQ(commands(takeLog()), std::vector<std::string>{"cmd=29 data=1D0000000000000000"});
    // Cleared inside the loop so the next signal's first part runs without the silent fault.
    control("faults-clear");
  }
}

TEST_F(TvxVendorCtlSimTest, InterfacesThatCannotBeOpened) {
  // An interface other than tvx0 cannot be reached. This message goes to standard output.
  TvxVendorCtlResult result = run({"-i", "wlan9", "-e", "1"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.out.find("Error: Unable to connect with supplicant\n"), std::string::npos) << result.out;
  // A file under a folder that does not exist cannot be opened. Its message goes to standard
  // error, unlike the interface one.
  result = run({"-i", "tvx0", "-e", "1", "-o", m_directory + "/no/such/dir/events.bin"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: Unable to open file for writing " + m_directory + "/no/such/dir/events.bin\n");
  // A literal address needs no resolution, so this failure is reported as a connection error.
  result = run({"-i", "tvx0", "-e", "1", "-j", "127.0.0.1:9"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error connecting to host 127.0.0.1 port 9\n");
  // The .invalid top-level domain never resolves, which makes the resolution error certain.
  result = run({"-i", "tvx0", "-e", "1", "-j", "no.such.host.invalid:80"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error resolving host no.such.host.invalid port 80\n");
}

}  // namespace
