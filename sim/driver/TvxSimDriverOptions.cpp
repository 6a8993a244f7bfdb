/*
 * Turns the simulated driver's command line into an STvxSimDriverOptions. getopt_long walks the
 * long options only and fills the config's socket, control, interface, fault, log and
 * reset-command fields. MIB pairs come from --mib or from a file, and both are split at the first
 * '='. --help returns at once with help set and skips the check for required options. Any other
 * problem puts a message in a_error and returns false; printing the usage text is left to the
 * caller.
 */
#include "TvxSimDriverOptions.h"

#include <fstream>
#include <getopt.h>

namespace {

// Splits at the first '=', so the value may itself hold '='; nothing else is checked, e.g.
// "61-7f-1-1=01" stores ("61-7f-1-1", "01"). Text without '=' adds nothing and returns false.
bool splitMib(const std::string &a_text, STvxSimDriverConfig &a_config) {
  size_t equals = a_text.find('=');
  if (equals == std::string::npos) return false;
  a_config.mibs.emplace_back(a_text.substr(0, equals), a_text.substr(equals + 1));
  return true;
}

// Lines "c-g-r-e=HEX"; blank lines and lines starting with '#' are skipped.
bool loadMibFile(const std::string &a_path, STvxSimDriverConfig &a_config, std::string &a_error) {
  std::ifstream in(a_path);
  if (!in) {
    a_error = "cannot read " + a_path;
    return false;
  }
  std::string line;
  // number counts every line read, blank and comment lines included, so an error names the file's
  // real line.
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.empty() || line[0] == '#') continue;
    if (!splitMib(line, a_config)) {
      a_error = a_path + ":" + std::to_string(number) + ": not C-G-R-E=HEX";
      return false;
    }
  }
  return true;
}

}  // namespace

const char *tvxSimDriverUsage() {
  return "usage: tvx_driver_sim --socket PATH [--control PATH] --iface NAME... [--mib C-G-R-E=HEX]...\n"
         "                      [--mib-file FILE] [--fault RULE]... [--log FILE] [--ready-file FILE]\n"
         "                      [--on-cdc-reset COMMAND]\n"
         "       tvx_driver_sim --request CONTROL-PATH REQUEST...\n";
}

bool tvxSimDriverParseOptions(int a_argc, char **a_argv, STvxSimDriverOptions &a_options, std::string &a_error) {
  static const option options[] = {
      {"socket", required_argument, nullptr, 's'}, {"control", required_argument, nullptr, 'c'},
      {"iface", required_argument, nullptr, 'i'},  {"mib", required_argument, nullptr, 'm'},
      {"mib-file", required_argument, nullptr, 'M'}, {"fault", required_argument, nullptr, 'f'},
      {"log", required_argument, nullptr, 'l'},    {"ready-file", required_argument, nullptr, 'r'},
      {"on-cdc-reset", required_argument, nullptr, 'C'},
      {"help", no_argument, nullptr, 'h'},         {nullptr, 0, nullptr, 0}};
  STvxSimDriverConfig &config = a_options.config;
  int option;
  // The short-option string is empty, so only the long names are accepted; each match returns the
  // val letter from the table.
  while ((option = getopt_long(a_argc, a_argv, "", options, nullptr)) != -1) {
    switch (option) {
      case 's': config.socketPath = optarg; break;
      case 'c': config.controlPath = optarg; break;
      case 'i': config.interfaces.push_back(optarg); break;
      case 'f': config.faults.push_back(optarg); break;
      case 'l': config.logPath = optarg; break;
      case 'r': a_options.readyFile = optarg; break;
      case 'C': config.cdcResetCommand = optarg; break;
      // Returns before the final check, so --help alone is accepted.
      case 'h': a_options.help = true; return true;
      case 'm':
        if (splitMib(optarg, config)) break;
        a_error = "--mib needs C-G-R-E=HEX";
        return false;
      case 'M':
        if (loadMibFile(optarg, config, a_error)) break;
        return false;
      // getopt_long returns '?' for an unknown option or a missing argument, which lands here.
      default: a_error = "bad option"; return false;
    }
  }
  // optind != a_argc rejects any argument left over after the options.
  if (config.socketPath.empty() || config.interfaces.empty() || optind != a_argc) {
    a_error = "--socket and --iface are needed, and no other argument";
    return false;
  }
  return true;
}
