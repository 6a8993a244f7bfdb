// vendorctl's option errors (status 254, before any interface is opened),
// its help text, and the inputs and outputs that cannot be opened.
#include "TvxVendorCtlSimFixture.h"

namespace {

using TvxVendorCtlOptionsTest = TvxVendorCtlTest;

// Each case runs vendorctl once and checks three things: exit status 254, empty standard output,
// and the exact standard error. Several expected texts show that parsing continues after a first
// problem. "-e soon" reports the bad number and then the missing work. "-s pm 1" prints its
// "Added" line before the later conflict. The "-r"/"-e" pair gets a different message depending on
// which option comes second. For qmib, "18-2-1-f" is accepted as a first address before
// "1-2-3-4-5" fails.
TEST_F(TvxVendorCtlOptionsTest, OptionErrorsEndWithStatus254) {
  // The qmib and smib usage texts follow every address or value error of those commands, so each
  // is built once and appended to the cases. The space before each newline is part of the expected
  // output.
  const std::string qmibSyntax = "Error: qmib expects parameters \n[<mib_addr_hex> ]+\n";
  // The smib cases reject a value with a non-hex digit ("01G0"), one with an odd count of digits
  // ("010"), and one of 258 digits. Every message ends with this usage text.
  const std::string smibSyntax = "Error: smib expects parameters \n[<mib_addr_hex> <hex_binary_val> ]+\n";
  // One invocation: the arguments that follow the binary name, and the whole text expected on
  // standard error.
  struct Case {
    std::vector<std::string> arguments;
    // The error text is compared in full, so a changed message, newline or trailing space fails
    // the case.
    std::string err;
  } cases[] = {
      {{"-i", "tvx0"}, "Error: Must run test commands or listen for events.\n"},
      {{"-e", "5"}, "Error: No interface name provided using -i\n"},
      {{"-r", "f.bin", "-e", "5"}, "Error: Cannot specify event wait when reading from file \n"},
      {{"-e", "5", "-r", "f.bin"}, "Error: Can't wait for events when reading from binary file.\n"},
      {{"-r", "f.bin", "-s", "pm", "1"},
       "Added \"Set power mode\" command\nError: Can't provide comments when reading from binary file.\n"},
      {{"-i", "tvx0", "-e", "1", "-s", "pm", "1"},
       "Added \"Set power mode\" command\nError: Run test commands and listen for events in separate sessions.\n"},
      {{"-i", "tvx0", "-j", "localhost", "-e", "1"}, "Error: Invalid option to -j localhost\n"},
      {{"-i", "tvx0", "-e", "1", "-x"}, "Error: Unknown option -x\n\n"},
      {{"-i", "tvx0", "-e", "1", "-o"}, "Error: Unknown option -o\n\n"},
      {{"-i", "tvx0", "-e", "soon"}, "Error: soon not a valid number\nError: Must run test commands or listen for events.\n"},
      {{"-i", "tvx0", "-s", "reboot"}, "Error: reboot command is not recognized.\n"},
      {{"-i", "tvx0", "-s", "qmib"}, qmibSyntax},
      {{"-i", "tvx0", "-s", "qmib", "18-2-1-f", "1-2-3-4-5"}, "Error: Invalid MIB address 1-2-3-4-5\n" + qmibSyntax},
      {{"-i", "tvx0", "-s", "qmib", "100-2-3-4567"}, "Error: Invalid MIB address 100-2-3-4567\n" + qmibSyntax},
      {{"-i", "tvx0", "-s", "qmib", "1ff-2-3-4"}, "Error: Invalid MIB address 1ff-2-3-4\n" + qmibSyntax},
      {{"-i", "tvx0", "-s", "smib", "18-2-1"}, "Error: Invalid MIB address 18-2-1for set MIB\n" + smibSyntax},
      {{"-i", "tvx0", "-s", "smib", "18-2-1-f"}, "Error: Invalid or missing set MIB value.\n" + smibSyntax},
      {{"-i", "tvx0", "-s", "smib", "18-2-1-f", "01G0"}, "Error: Invalid value 01G0\n" + smibSyntax},
      {{"-i", "tvx0", "-s", "smib", "18-2-1-f", "010"}, "Error: Invalid value 010\n" + smibSyntax},
      {{"-i", "tvx0", "-s", "smib", "18-2-1-f", std::string(258, '0')},
       "Error: Invalid value " + std::string(258, '0') + "\n" + smibSyntax},
      {{"-i", "tvx0", "-s", "aba", "02A5C30009"},
       "Error: Cannot convert 02A5C30009 to a MAC address.\nError: aba expects parameters \n<MAC> [<TID>] [<Window_Size>]\n"},
      {{"-i", "tvx0", "-s", "aba", "02A5C30009ZZ"},
       "Error: Cannot convert 02A5C30009ZZ to a MAC address.\nError: aba expects parameters \n<MAC> [<TID>] [<Window_Size>]\n"},
      {{"-i", "tvx0", "-s", "aim1", "on"},
       "Error: on not a valid number\nError: aim1 expects parameters \n0|1 (0: Disable, 1: Enable)\n"},
      {{"-i", "tvx0", "-s", "aim2", "256"}, "Error: 256 not a valid number\nError: aim2 expects parameters \n<channel_num>\n"},
      {{"-i", "tvx0", "-s", "pm", "-e", "1"}, "Error: pm expects parameters \n0|1 (0:Active, 1:PowerSave)\n"},
      {{"-i", "tvx0", "-s", "notif", "set", "1", "allow", "2"},
       "Error: notif add expects 4 arguments\nError: notif expects parameters \nshow [filter id] | notif remove <filter "
       "id> | notif set <filter id> <allow|drop> <classId> <serviceId>\n"},
      {{"-i", "tvx0", "-s", "notif", "set", "1", "deny", "2", "3"},
       "Error: notif expects parameters \nshow [filter id] | notif remove <filter id> | notif set <filter id> "
       "<allow|drop> <classId> <serviceId>\n"},
      {{"-i", "tvx0", "-s", "notif", "list"},
       "Error: Invalid sub-command: list\nError: notif expects parameters \nshow [filter id] | notif remove <filter id> "
       "| notif set <filter id> <allow|drop> <classId> <serviceId>\n"},
  };
  // Each case is a separate process, so no parsed state carries over from one case to the next.
  for (const Case &c : cases) {
    TvxVendorCtlResult result = run(c.arguments);
    // The last argument labels a failing check. It is not unique: four cases end in "1".
    std::string name = c.arguments.back();
    // 254 is the status asserted for every rejected argument list, whatever check caught it.
    EXPECT_EQ(result.status, 254) << name;
    EXPECT_EQ(result.err, c.err) << name;
    // Even the "Added ... command" lines are expected on standard error, never on standard output.
    EXPECT_EQ(result.out, "") << name;
  }
}

// Help exits with status 0, writes nothing to standard error and prints the usage on standard
// output.
TEST_F(TvxVendorCtlOptionsTest, HelpListsTheOptionsAndEveryCommand) {
  TvxVendorCtlResult result = run({"-h"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  // TVX_VENDORCTL_BINARY is joined to the neighbouring literals at compile time, so it must be a
  // string literal. Any wording or spacing change in the help must be mirrored here.
  EXPECT_EQ(result.out,
            "Usage: " TVX_VENDORCTL_BINARY "\n"
            "    -i <interface_name> \n"
            "    [-e <event_wait_time_secs> \n"
            "     -s <cmd> \n"
            "     -h ]\n"
            "    where:\n"
            "\n"
            "    -h:                          Print this help and exit\n"
            "    -i <interface_name>:         The Talvex host interface name e.g. wlan2\n"
            "    -e <event_wait_time_secs>:   Listen to events for specified time in seconds. Events and tests are\n"
            "                                 mutually exclusive. Run the tool in separate sessions if desired to both send\n"
            "                                 commands and see the events.\n"
            "    -f: <event_id>:              Filter the specified event id\n"
            "    -r: <filename>               Read binary events from <filename>\n"
            "    -o: <filename>               Save events in binary format to <filename>\n"
            "    -a:                          Enable JSON output for aiming events only\n"
            "    -j:                          Enable JSON output for selected events\n"
            "    -j <host>:<port>:            Enable JSON output to given host and port\n"
            "    -s:                          Run one or more specific commands where <cmd> may be of:\n"
            "\n"
            "    aba <MAC> [<TID>] [<Window_Size>] - Add Block ACK\n"
            "    qba <MAC> [<TID>] - Query Block ACK status\n"
            "    dba <MAC> [<TID>] - Send del Block ACK\n"
            "    lm <MAC> [<Tx_Power>] [<Max_Tx_Power>] - Link measurement request\n"
            "    qmib [<mib_addr_hex> ]+ - Query a range of MIBs\n"
            "    smib [<mib_addr_hex> <hex_binary_val> ]+ - Set a range of MIBs\n"
            "    aim1 0|1 (0: Disable, 1: Enable) - Enable/Disable Aiming mode\n"
            "    aim2 <channel_num> - Set aiming mode on with channel\n"
            "    aim3 <channel_num> <MAC> - Set aiming mode on with BSSID/channel\n"
            "    fel 0|1 (0:Disable, 1:Enable) - Enable/Disable firmware logs\n"
            "    pm 0|1 (0:Active, 1:PowerSave) - Set power mode\n"
            "    rs [<sleep_time_after_reset_secs]? - Issue firmware reset\n"
            "    fgl 0|1|2|3 (0:UMAC, 1:UMAC_CR, 2:LMAC, 3:LMAC_CR) [1|2] (1:SystemLog 2:Screen) - Trigger getting "
            "firmware crash logs\n"
            "    dbsc_en <channel_num> <MAC> - Enable DBSC\n"
            "    dbsc_dis <channel_num> <MAC> - Disable DBSC\n"
            "    notif show [filter id] | notif remove <filter id> | notif set <filter id> <allow|drop> <classId> "
            "<serviceId> - Notification filter commands\n"
            "    dbsc 0|1 (0: Disable, 1: Enable) [<channel_num> <MAC>] - Set DBSC\n"
            "\n"
            "Additional Notes:\n"
            "    For dbsc_en the peer MAC address *should* be provided on the STA side, but \n"
            "    is not needed on the AP side.\n"
            "    <MAC> is MAC address without ':' separator e.g. 02A5C3000975\n"
            "    <mib_addr_hex> is the full MIB address given in hex e.g. 18-2-1-f\n"
            "    and <hex_binary_val> is the exact hexbinary LE byte information to \n"
            "    be set e.g. 010F\n");
}

// A missing replay file passes option parsing, so the status is 1 rather than 254.
TEST_F(TvxVendorCtlOptionsTest, UnreadableEventFileEndsWithStatus1) {
  TvxVendorCtlResult result = run({"-r", m_directory + "/missing.bin"});
  EXPECT_EQ(result.status, 1);
  // Only the short "Unable to process file" line is expected on standard output.
  EXPECT_EQ(result.out, "Error: Unable to process file " + m_directory + "/missing.bin\n");
  // The detailed cause goes to standard error: the 64-byte header was wanted, 0 bytes were read,
  // and the system error text follows.
  EXPECT_EQ(result.err, "Error: Unable to read file header: " + m_directory + "/missing.bin want 64 bytes read 0: No such file or directory\n");
}

}  // namespace
