/*
 * Turns the program's argv into STvxSimOptions. Options that take a value are kept in a table of
 * setters keyed by option name. Each setter writes one field and returns false for a value it
 * cannot accept. Flags without a value are tested before the table. After the loop, any USB option
 * demands --usb-root, because the first one used creates the USB identity.
 */
#include "TvxSimOptions.h"

#include "TvxSimText.h"

#include <cstdlib>
#include <functional>
#include <map>

namespace {

// Creates the USB identity on first use, so any USB option, --cdc-off included, turns the fake USB
// entry on.
STvxSimUsbIdentity &usb(STvxSimConfig &a_config) {
  if (!a_config.usb) a_config.usb.emplace();
  return *a_config.usb;
}

// At most nine digits keeps the value below 10^9, within uint32_t, so stoul cannot throw or
// overflow. Signs, spaces and empty text are refused.
bool decimal(const std::string &a_text, uint32_t &a_value) {
  if (a_text.empty() || a_text.size() > 9 || a_text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  a_value = static_cast<uint32_t>(std::stoul(a_text));
  return true;
}

}  // namespace

const char *tvxSimUsage() {
  return "usage: tvx_module_sim [options]\n"
         "  --mode bootloader|umac    personality (default bootloader)\n"
         "  --flash FILE              flash content (created erased when missing)\n"
         "  --flash-size-kb N         flash size (default: the file's size, else 1024)\n"
         "  --jedec-id HEX            identify answer (default: a chip of the size)\n"
         "  --secbit FILE             Security Bit memory (176 bytes)\n"
         "  --secbit-locked           the Security Bit memory is locked\n"
         "  --variant TEXT            variant text of \"status\" (default TVX4601)\n"
         "  --mib C-G-R-E=HEX         define a MIB (HEX empty: remove it)\n"
         "  --fault RULE              inject a fault (see TvxSimFaults.h)\n"
         "  --log FILE                log every command received, one per line\n"
         "  --usb-root DIR            write the fake USB entry under DIR\n"
         "  --usb-dev NAME            USB device name (default 1-1)\n"
         "  --tty NAME                tty name (default ttyACM0)\n"
         "  --vendor ID --product ID  USB ids (default 7341, F001/F002)\n"
         "  --serial TEXT --net NAME  USB serial number, network interface\n"
         "  --cdc-off                 USB entry without the serial interface until SIGUSR1\n"
         "  --ready-file FILE         write the pty path there when serving\n"
         "The pty path is printed on standard output when the module is ready.\n";
}

bool tvxSimParseOptions(int a_argc, char **a_argv, STvxSimOptions &a_options, std::string &a_error) {
  STvxSimConfig &c = a_options.config;
  using Setter = std::function<bool(const std::string &)>;
  // Options that set one field keep the last value given; --mib and --fault append, so they may
  // repeat.
  const std::map<std::string, Setter> withValue = {
      {"--mode", [&](const std::string &v) {
         // Any text other than the two names is a bad value.
         if (v != "bootloader" && v != "umac") return false;
         c.mode = v == "umac" ? STvxSimConfig::Mode::Umac : STvxSimConfig::Mode::Bootloader;
         return true;
       }},
      {"--flash", [&](const std::string &v) { c.flashPath = v; return true; }},
      {"--flash-size-kb", [&](const std::string &v) { return decimal(v, c.flashSizeKb); }},
      {"--jedec-id", [&](const std::string &v) {
         auto id = tvxsim::parseHex(v, 6);
         if (id) c.jedecId = *id;
         return id.has_value();
       }},
      {"--secbit", [&](const std::string &v) { c.securityBitPath = v; return true; }},
      {"--variant", [&](const std::string &v) { c.variant = v; return true; }},
      {"--mib", [&](const std::string &v) {
         // Splits at the first '=': "11-42-1-9=0300" gives address "11-42-1-9" and value "0300".
         // "X=" gives an empty value, which removes that MIB later.
         size_t eq = v.find('=');
         if (eq == std::string::npos) return false;
         c.mibs.emplace_back(v.substr(0, eq), v.substr(eq + 1));
         return true;
       }},
      {"--fault", [&](const std::string &v) { c.faults.push_back(v); return true; }},
      {"--log", [&](const std::string &v) { c.commandLog = v; return true; }},
      {"--usb-root", [&](const std::string &v) { usb(c).root = v; return true; }},
      {"--usb-dev", [&](const std::string &v) { usb(c).device = v; return true; }},
      {"--tty", [&](const std::string &v) { usb(c).tty = v; return true; }},
      {"--vendor", [&](const std::string &v) { usb(c).vendor = v; return true; }},
      {"--product", [&](const std::string &v) { usb(c).product = v; return true; }},
      {"--serial", [&](const std::string &v) { usb(c).serial = v; return true; }},
      {"--net", [&](const std::string &v) { usb(c).net = v; return true; }},
      {"--ready-file", [&](const std::string &v) { a_options.readyFile = v; return true; }},
  };
  for (int i = 1; i < a_argc; ++i) {
    std::string option = a_argv[i];
    // Help ends parsing at once and succeeds whatever follows, skipping the USB check below.
    if (option == "--help" || option == "-h") {
      a_options.help = true;
      return true;
    }
    if (option == "--secbit-locked") {
      c.securityBitLocked = true;
      continue;
    }
    if (option == "--cdc-off") {
      usb(c).cdcOff = true;
      continue;
    }
    auto it = withValue.find(option);
    if (it == withValue.end()) {
      a_error = "unknown option " + option;
      return false;
    }
    // The next argument is always taken as the value, even when it looks like an option. A missing
    // value, or a setter returning false, fails.
    if (i + 1 >= a_argc || !it->second(a_argv[i + 1])) {
      a_error = "missing or bad value for " + option;
      return false;
    }
    // Skips the value just consumed.
    ++i;
  }
  if (c.usb && c.usb->root.empty()) {
    a_error = "the USB options need --usb-root";
    return false;
  }
  return true;
}
