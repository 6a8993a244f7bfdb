/*
 * Turns vendorctl's command line into a VendorCtlOptions and prints its help.
 * ParseVendorCtlOptions walks argv once, and an option that takes a value consumes the next
 * argument. Each -s hands over to parseCommand, which looks the name up in the command table, lets
 * that command's own parser consume its parameters and queues the command with them. After the
 * loop, checkCombination rejects settings of input, commands and event wait that cannot run
 * together. PrintVendorCtlHelp builds the whole text, with one line per table row, and writes it
 * in one call.
 */
#include "VendorCtlOptions.h"

#include <cstdio>
#include <cstring>

namespace {

// Only two characters are compared, so "-help" counts as -h, and "-iwlan0" counts as -i while its
// value is still taken from the next argument.
bool is(const char *a_argument, const char *a_option) { return strncmp(a_argument, a_option, 2) == 0; }

void unknown(const char *a_argument) { fprintf(stderr, "Error: Unknown option %s\n\n", a_argument); }

// "-s <name> <parameters>": false after printing why.
bool parseCommand(int a_argc, char **a_argv, int &a_index, VendorCtlOptions &a_options) {
  // The caller reaches this only when hasValue held, so the command name at a_index + 1 exists.
  const char *name = a_argv[++a_index];
  const VendorCtlCommandEntry *entry = VendorCtlFindCommand(name);
  if (entry == nullptr) {
    fprintf(stderr, "Error: %s command is not recognized.\n", name);
    return false;
  }
  // The command's parameters start right after its name.
  VendorCtlArguments arguments(a_argc, a_argv, a_index + 1);
  auto parameters = std::make_unique<VendorCtlParameters>();
  bool parsed = entry->parse(arguments, *parameters);
  // Set one before Next() so that the outer loop's ++i resumes at the first argument the parser
  // left. For example, with -s at 1, name at 2 and parameters at 3 and 4, Next() is 5, a_index
  // becomes 4 and the loop goes on at 5.
  a_index = arguments.Next() - 1;
  // A failed command ends the whole parse, since the caller returns false at once.
  if (!parsed) {
    if (entry->syntax != nullptr)
      fprintf(stderr, "Error: %s expects parameters \n%s\n", entry->name, entry->syntax);
    else
      fprintf(stderr, "Error: Failed to collect command parameters\n");
    return false;
  }
  fprintf(stderr, "Added \"%s\" command\n", entry->description);
  a_options.commands.push_back({entry, std::move(parameters)});
  return true;
}

bool checkCombination(const VendorCtlOptions &a_options) {
  bool ok = true;
  // A replay needs no interface name. Commands and an event wait are errors, while a filter only
  // draws a warning.
  if (a_options.input == VendorCtlOptions::Input::EventFile) {
    if (!a_options.commands.empty()) {
      fprintf(stderr, "Error: Can't provide comments when reading from binary file.\n");
      ok = false;
    }
    if (a_options.eventWaitSeconds != 0) {
      fprintf(stderr, "Error: Can't wait for events when reading from binary file.\n");
      ok = false;
    }
    if (a_options.dropSet != nullptr) fprintf(stderr, "Warning: Filters not supported when reading from binary file.\n");
    return ok;
  }
  if (a_options.interfaceName.empty()) {
    fprintf(stderr, "Error: No interface name provided using -i\n");
    return false;
  }
  // Together with the next check, this demands exactly one of queued commands or an event wait.
  if (!a_options.commands.empty() && a_options.eventWaitSeconds != 0) {
    fprintf(stderr, "Error: Run test commands and listen for events in separate sessions.\n");
    return false;
  }
  if (a_options.commands.empty() && a_options.eventWaitSeconds == 0) {
    fprintf(stderr, "Error: Must run test commands or listen for events.\n");
    return false;
  }
  return true;
}

}  // namespace

bool ParseVendorCtlOptions(int a_argc, char **a_argv, VendorCtlOptions &a_options) {
  bool ok = true;
  for (int i = 1; i < a_argc; ++i) {
    const char *argument = a_argv[i];
    const bool hasValue = i + 1 < a_argc;
    // Returns before checkCombination, so nothing after -h is parsed or checked.
    if (is(argument, "-h")) {
      a_options.helpRequested = true;
      return true;
    }
    // A value-taking option given last is reported as unknown, and the loop goes on collecting
    // errors. -j is left out because its value is optional.
    if (!hasValue && (is(argument, "-i") || is(argument, "-e") || is(argument, "-o") || is(argument, "-r") ||
                      is(argument, "-f") || is(argument, "-c") || is(argument, "-s"))) {
      unknown(argument);
      ok = false;
    } else if (is(argument, "-i")) {
      a_options.input = VendorCtlOptions::Input::Interface;
      a_options.interfaceName = a_argv[++i];
    } else if (is(argument, "-e")) {
      // Only catches -r given before -e. The other order is rejected later by checkCombination.
      if (a_options.input == VendorCtlOptions::Input::EventFile) {
        fprintf(stderr, "Error: Cannot specify event wait when reading from file \n");
        return false;
      }
      if (!ParseDecimal(a_argv[++i], 0xFFFFFFFF, a_options.eventWaitSeconds)) ok = false;
    } else if (is(argument, "-f")) {
      unsigned long id = 0;
      if (!ParseDecimal(a_argv[++i], 255, id)) {
        ok = false;
        continue;
      }
      // dropSet stays null until a valid -f, and null means no filter to the code that reads it.
      if (a_options.dropSet == nullptr) a_options.dropSet = std::make_unique<std::set<int>>();
      a_options.dropSet->insert(static_cast<int>(id));
    } else if (is(argument, "-r")) {
      a_options.input = VendorCtlOptions::Input::EventFile;
      a_options.eventFileName = a_argv[++i];
    } else if (is(argument, "-o")) {
      a_options.output = VendorCtlOptions::Output::BinaryFile;
      a_options.outputFileName = a_argv[++i];
    } else if (is(argument, "-a")) {
      a_options.output = VendorCtlOptions::Output::AimingJson;
    } else if (is(argument, "-j")) {
      // A missing next argument, or one starting with '-', means plain JSON. Otherwise it must be
      // host:port, split at the first colon, so "localhost:9000" gives host "localhost" and port
      // "9000".
      if (!hasValue || a_argv[i + 1][0] == '-') {
        a_options.output = VendorCtlOptions::Output::Json;
        continue;
      }
      std::string target = a_argv[++i];
      size_t colon = target.find(':');
      if (colon == std::string::npos) {
        fprintf(stderr, "Error: Invalid option to -j %s\n", target.c_str());
        return false;
      }
      a_options.output = VendorCtlOptions::Output::JsonTcp;
      a_options.host = target.substr(0, colon);
      a_options.port = target.substr(colon + 1);
    } else if (is(argument, "-s")) {
      if (!parseCommand(a_argc, a_argv, i, a_options)) return false;
    } else if (is(argument, "-c")) {
      // The value is still skipped, so it is not read as an option.
      ++i;
      fprintf(stderr, "Note: Ignoring -c option (no longer needed)\n");
    } else {
      unknown(argument);
      ok = false;
    }
  }
  // checkCombination runs even when ok is already false, so its messages are printed too.
  return checkCombination(a_options) && ok;
}

void PrintVendorCtlHelp(const char *a_program) {
  std::string help = std::string("Usage: ") + a_program + "\n";
  for (const char *line : {
           "    -i <interface_name> ",
           "    [-e <event_wait_time_secs> ",
           "     -s <cmd> ",
           "     -h ]",
           "    where:",
           "",
           "    -h:                          Print this help and exit",
           "    -i <interface_name>:         The Talvex host interface name e.g. wlan2",
           "    -e <event_wait_time_secs>:   Listen to events for specified time in seconds. Events and tests are",
           "                                 mutually exclusive. Run the tool in separate sessions if desired to both send",
           "                                 commands and see the events.",
           "    -f: <event_id>:              Filter the specified event id",
           "    -r: <filename>               Read binary events from <filename>",
           "    -o: <filename>               Save events in binary format to <filename>",
           "    -a:                          Enable JSON output for aiming events only",
           "    -j:                          Enable JSON output for selected events",
           "    -j <host>:<port>:            Enable JSON output to given host and port",
           "    -s:                          Run one or more specific commands where <cmd> may be of:",
           "",
       })
    help += std::string(line) + "\n";
  // One line per table row, in table order, after the fixed option lines.
  for (const VendorCtlCommandEntry &entry : VendorCtlCommands())
    help += std::string("    ") + entry.name + " " + entry.syntax + " - " + entry.description + "\n";
  for (const char *line : {
           "",
           "Additional Notes:",
           "    For dbsc_en the peer MAC address *should* be provided on the STA side, but ",
           "    is not needed on the AP side.",
           "    <MAC> is MAC address without ':' separator e.g. 02A5C3000975",
           "    <mib_addr_hex> is the full MIB address given in hex e.g. 18-2-1-f",
           "    and <hex_binary_val> is the exact hexbinary LE byte information to ",
           "    be set e.g. 010F",
       })
    help += std::string(line) + "\n";
  // Nothing is flushed here; the caller flushes with VendorCtlFlushOutput and reports a failed
  // write.
  fwrite(help.data(), 1, help.size(), stdout);
}
