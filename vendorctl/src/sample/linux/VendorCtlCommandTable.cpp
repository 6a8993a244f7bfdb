/*
 * Defines vendorctl's command table. Each entry pairs a parse function, which fills a
 * VendorCtlParameters from the remaining arguments, with an execute function, which sends the
 * request through TvxCommandIface and reports the outcome with VendorCtlSay. Parsers read
 * parameters in order through VendorCtlArguments, so a word starting with '-' ends a command's
 * parameters, and an optional value that is absent leaves its field as VendorCtlParameters already
 * holds it. Executors refuse a null parameter block, and most return the result of the interface
 * call. VendorCtlFindCommand looks a name up in this table.
 */
#include "VendorCtlCommandTable.h"

#include "VendorCtlOutput.h"
#include "VendorCtlRunning.h"

#include <cstdio>
#include <cstring>

namespace {

using Parameters = VendorCtlParameters;
using Arguments = VendorCtlArguments;

constexpr unsigned long kU8 = 0xFF, kU16 = 0xFFFF, kU32 = 0xFFFFFFFF;
constexpr size_t kMibReply = 128;
// A MIB entry holds up to 255 bytes; one byte more tells a longer reply.
constexpr size_t kMibEntryMax = 255;
constexpr size_t kMibValueMax = 128;
constexpr size_t kCrashLogBuffer = 8192;
const TvxMibAddress kDbscStatusMib{0x12, 0x10, 0x01, 0x02};

// Writes two uppercase hex digits per byte with no separator; for example, {0x0A, 0xFF} gives
// "0AFF".
std::string hexBytes(const uint8_t *a_data, size_t a_length) {
  std::string out;
  char digits[3];
  for (size_t i = 0; i < a_length; ++i) {
    snprintf(digits, sizeof digits, "%02X", a_data[i]);
    out += digits;
  }
  return out;
}

// ---- parameter parsers ----

bool required(Arguments &a_args, unsigned long a_max, unsigned long &a_value) {
  // Fails when the parameter is absent or does not parse; ParseDecimal prints its own error line.
  return a_args.HasParameter() && ParseDecimal(a_args.Take(), a_max, a_value);
}

bool optional(Arguments &a_args, unsigned long a_max, unsigned long &a_value) {
  // An absent parameter succeeds without touching a_value, but a present one must parse, so "aba
  // <MAC> x" fails rather than ignoring the x.
  return !a_args.HasParameter() || ParseDecimal(a_args.Take(), a_max, a_value);
}

bool mac(Arguments &a_args, TvxMacAddress &a_mac) { return a_args.HasParameter() && ParseMac(a_args.Take(), a_mac); }

bool parseAddBa(Arguments &a_args, Parameters &a_p) {
  // Order matters: each optional takes the next parameter, so a window size can only be given
  // after a TID.
  return mac(a_args, a_p.mac) && optional(a_args, kU32, a_p.tid) && optional(a_args, kU32, a_p.window);
}

bool parseBaAddress(Arguments &a_args, Parameters &a_p) {
  return mac(a_args, a_p.mac) && optional(a_args, kU32, a_p.tid);
}

bool parseLinkMeasure(Arguments &a_args, Parameters &a_p) {
  return mac(a_args, a_p.mac) && optional(a_args, kU8, a_p.txPower) && optional(a_args, kU8, a_p.maxTxPower);
}

bool parseQueryMib(Arguments &a_args, Parameters &a_p) {
  // Takes every remaining parameter as an address; at least one is required.
  while (a_args.HasParameter()) {
    const char *text = a_args.Take();
    TvxMibAddress address;
    if (!ParseMibAddress(text, address)) {
      fprintf(stderr, "Error: Invalid MIB address %s\n", text);
      return false;
    }
    a_p.mibs.push_back(address);
  }
  return !a_p.mibs.empty();
}

bool parseSetMib(Arguments &a_args, Parameters &a_p) {
  // Reads address/value pairs until the parameters run out; each value holds from 1 to
  // kMibValueMax (128) bytes.
  while (a_args.HasParameter()) {
    const char *text = a_args.Take();
    TvxMibAddress address;
    if (!ParseMibAddress(text, address)) {
      fprintf(stderr, "Error: Invalid MIB address %sfor set MIB\n", text);
      return false;
    }
    if (!a_args.HasParameter()) {
      fprintf(stderr, "Error: Invalid or missing set MIB value.\n");
      return false;
    }
    const char *valueText = a_args.Take();
    std::vector<uint8_t> value;
    if (!ParseHexBytes(valueText, kMibValueMax, value)) {
      // A value that is not whole bytes of hex is refused, never set in part.
      fprintf(stderr, "Error: Invalid value %s\n", valueText);
      return false;
    }
    a_p.mibs.push_back(address);
    a_p.mibValues.push_back(value);
  }
  return !a_p.mibs.empty();
}

bool parseNumber(Arguments &a_args, Parameters &a_p) { return required(a_args, kU32, a_p.value); }

bool parseChannel(Arguments &a_args, Parameters &a_p) { return required(a_args, kU8, a_p.value); }

bool parseChannelMac(Arguments &a_args, Parameters &a_p) {
  // The flag is set before parsing, so it is true even when the parsing that follows fails.
  a_p.hasChannelAndMac = true;
  return required(a_args, kU8, a_p.channel) && mac(a_args, a_p.mac);
}

bool parseReset(Arguments &a_args, Parameters &a_p) { return optional(a_args, kU32, a_p.seconds); }

bool parseCrashLogs(Arguments &a_args, Parameters &a_p) {
  return required(a_args, kU8, a_p.crashType) && optional(a_args, kU8, a_p.crashDest);
}

bool parseDbsc(Arguments &a_args, Parameters &a_p) {
  // The first value is capped at 1, so only 0 or 1 pass. The channel and MAC are optional, but
  // once a channel is given the MAC must follow it.
  if (!required(a_args, 1, a_p.value)) return false;
  if (!a_args.HasParameter()) return true;
  if (!required(a_args, kU8, a_p.channel) || !mac(a_args, a_p.mac)) return false;
  a_p.hasChannelAndMac = true;
  VendorCtlSay("LINE 2057");
  return true;
}

bool parseNotif(Arguments &a_args, Parameters &a_p) {
  if (!a_args.HasParameter()) return false;
  std::string sub = a_args.Take();
  if (sub == "show") {
    a_p.notif = Parameters::Notif::Show;
    a_p.hasFilterId = a_args.HasParameter();
    // Filter ids stop at 0xFFFE (kU16 - 1); 0xFFFF is the id that showFilters queries to learn the
    // capacity.
    return !a_p.hasFilterId || ParseDecimal(a_args.Take(), kU16 - 1, a_p.filterId);
  }
  if (sub == "remove") {
    a_p.notif = Parameters::Notif::Remove;
    return required(a_args, kU16 - 1, a_p.filterId);
  }
  if (sub == "set" || sub == "add") {
    a_p.notif = Parameters::Notif::Set;
    const char *words[4];
    // All four words are taken before any of them is checked, so a missing word is reported first.
    for (const char *&word : words) {
      if (!a_args.HasParameter()) {
        fprintf(stderr, "Error: notif add expects 4 arguments\n");
        return false;
      }
      word = a_args.Take();
    }
    if (!ParseDecimal(words[0], kU16 - 1, a_p.filterId)) return false;
    // Any word other than "allow" or "drop" fails without a message.
    if (strcmp(words[1], "allow") != 0 && strcmp(words[1], "drop") != 0) return false;
    a_p.dropAction = strcmp(words[1], "drop") == 0;
    // ParseInteger accepts hex or octal here, up to 0xFFFF (for example, "0x1F" gives 31), and
    // prints nothing when it fails.
    return ParseInteger(words[2], kU16, a_p.classId) && ParseInteger(words[3], kU16, a_p.serviceId);
  }
  fprintf(stderr, "Error: Invalid sub-command: %s\n", sub.c_str());
  return false;
}

// ---- executors ----

bool present(const Parameters *a_p, const char *a_message = "Error: Unexpected NULL parms") {
  // Prints a_message and answers false when no parameter block was passed; every caller then
  // returns at once.
  if (a_p == nullptr) VendorCtlSay(a_message);
  return a_p != nullptr;
}

bool executeAddBa(TvxCommandIface &a_iface, const Parameters *a_p) {
  if (!present(a_p)) return false;
  // The TID and window were parsed up to 0xFFFFFFFF and are passed on as 32-bit values.
  STvxVendorAddBa request{a_p->mac, static_cast<uint32_t>(a_p->tid), static_cast<uint32_t>(a_p->window)};
  bool ok = a_iface.SendAddBa(request);
  VendorCtlSay(ok ? "Block ACK added " : "Error: unable to add block ack");
  return ok;
}

bool executeQueryBa(TvxCommandIface &a_iface, const Parameters *a_p) {
  if (!present(a_p)) return false;
  uint32_t status = 0;
  if (!a_iface.QueryBaStatus({a_p->mac, static_cast<uint32_t>(a_p->tid)}, status)) {
    VendorCtlSay("Error: unable to query block ACK status");
    return false;
  }
  VendorCtlSay(std::string("Block ACK status is ") +
               (status == 1 ? "in progress..." : status == 2 ? "success" : "insufficient resources"));
  return true;
}

bool executeDelBa(TvxCommandIface &a_iface, const Parameters *a_p) {
  if (!present(a_p)) return false;
  bool ok = a_iface.SendDelBa({a_p->mac, static_cast<uint32_t>(a_p->tid)});
  VendorCtlSay(ok ? "Block ACK deleted " : "Error: unable to delete block ack");
  return ok;
}

bool executeLinkMeasure(TvxCommandIface &a_iface, const Parameters *a_p) {
  if (!present(a_p)) return false;
  bool ok = a_iface.LinkMeasureReq(
      {a_p->mac, static_cast<uint8_t>(a_p->txPower), static_cast<uint8_t>(a_p->maxTxPower)});
  VendorCtlSay(ok ? "Link measure requested" : "Error: unable to request link measure");
  return ok;
}

bool executeQueryMib(TvxCommandIface &a_iface, const Parameters *a_p) {
  if (!present(a_p)) return false;
  for (const TvxMibAddress &address : a_p->mibs) {
    uint8_t reply[kMibEntryMax + 1];
    size_t size = sizeof reply;
    if (!a_iface.QueryMib(address, reply, size)) {
      VendorCtlSay("Error: Failed to query MIB " + FormatMibAddress(address));
      return false;
    }
    // size comes back from QueryMib as the reply length. MIBs earlier in the list have already
    // been printed when a later one fails.
    if (size > kMibEntryMax) {
      VendorCtlSay("Error: Failed to query MIB " + FormatMibAddress(address) + ": reply longer than " +
                   std::to_string(kMibEntryMax) + " bytes");
      return false;
    }
    VendorCtlSay("Query MIB " + FormatMibAddress(address) + " OK (len=" + std::to_string(size) + ") " +
                 hexBytes(reply, size));
  }
  return true;
}

bool executeSetMib(TvxCommandIface &a_iface, const Parameters *a_p) {
  if (!present(a_p)) return false;
  for (size_t i = 0; i < a_p->mibs.size(); ++i) {
    const TvxMibAddress &address = a_p->mibs[i];
    const std::vector<uint8_t> &value = a_p->mibValues[i];
    // Each MIB is set and then read back and compared byte for byte. The loop stops at the first
    // failure, and MIBs earlier in the list stay set.
    if (!a_iface.SetMib(address, value.data(), value.size())) {
      VendorCtlSay("Error: Failed to set MIB " + FormatMibAddress(address));
      return false;
    }
    uint8_t reply[kMibReply];
    size_t size = sizeof reply;
    if (!a_iface.QueryMib(address, reply, size)) {
      VendorCtlSay("Error: Failed to query back MIB " + FormatMibAddress(address));
      return false;
    }
    if (size != value.size() || memcmp(reply, value.data(), size) != 0) {
      VendorCtlSay("Error: MIB set check failed for " + FormatMibAddress(address));
      return false;
    }
    VendorCtlSay("Set " + FormatMibAddress(address));
  }
  return true;
}

bool executeAiming(TvxCommandIface &a_iface, const Parameters *a_p) {
  if (!present(a_p, "Error: Unexpected NULL parm")) return false;
  // Any nonzero value turns aiming on; parseNumber allows values up to 0xFFFFFFFF.
  bool on = a_p->value != 0;
  bool ok = a_iface.SetAimingMode(on);
  VendorCtlSay(std::string(ok ? "Aiming mode is " : "Error:Unable to turn aiming mode ") + (on ? "ON" : "OFF"));
  return ok;
}

bool executeAimingChannel(TvxCommandIface &a_iface, const Parameters *a_p) {
  if (!present(a_p, "Error: Unexpected NULL parm")) return false;
  // The channel was capped at 255 when parsed, so the uint8_t cast keeps it whole.
  bool ok = a_iface.SetAimingMode(true, static_cast<uint8_t>(a_p->value));
  VendorCtlSay(std::string(ok ? "Aiming mode set on channel " : "Error:Unable to turn aiming mode on channel ") +
               std::to_string(a_p->value));
  return ok;
}

bool executeAimingPeer(TvxCommandIface &a_iface, const Parameters *a_p) {
  if (!present(a_p, "Error: Unexpected NULL parm")) return false;
  bool ok = a_iface.SetAimingMode(true, static_cast<uint8_t>(a_p->channel), a_p->mac);
  VendorCtlSay(ok ? "Aiming mode enabled" : "Error: Unable to enable aiming mode");
  return ok;
}

bool executeFwLogs(TvxCommandIface &a_iface, const Parameters *a_p) {
  if (!present(a_p)) return false;
  bool on = a_p->value != 0;
  bool ok = a_iface.EnableFwLogs(on);
  if (ok)
    VendorCtlSay(std::string("Firmware logs ") + (on ? "enabled" : "disabled"));
  else
    VendorCtlSay(std::string("Error: unable to") + (on ? "enable" : "disable") + " fw logs");
  return ok;
}

bool executePowerMode(TvxCommandIface &a_iface, const Parameters *a_p) {
  if (!present(a_p)) return false;
  // The value was parsed with a cap of 0xFFFFFFFF, so the check for 0 or 1 happens here.
  if (a_p->value > 1) {
    VendorCtlSay("Error: Invalid power mode setting " + std::to_string(a_p->value));
    return false;
  }
  bool ok = a_iface.SetPowerMode(static_cast<uint8_t>(a_p->value));
  VendorCtlSay(ok ? "Power mode set " + std::to_string(a_p->value) : "Error: unable to set power mode.");
  return ok;
}

bool executeReset(TvxCommandIface &a_iface, const Parameters *a_p) {
  if (!present(a_p)) return false;
  if (!a_iface.DeviceReset()) {
    VendorCtlSay("Error: unable to issue reset");
    return false;
  }
  VendorCtlSay("Wait for device return " + std::to_string(a_p->seconds));
  // Sleeps for a_p->seconds only after a successful reset; when rs is given no argument, whatever
  // VendorCtlParameters holds for seconds is used.
  VendorCtlSleep(a_p->seconds);
  return true;
}

bool executeCrashLogs(TvxCommandIface &a_iface, const Parameters *a_p) {
  if (!present(a_p)) return false;
  // Only crash types 1 through 4 get past this check.
  if (a_p->crashType < 1 || a_p->crashType > 4) {
    VendorCtlSay("Error: Crash log type " + std::to_string(a_p->crashType) + " not supported");
    return false;
  }
  const auto type = static_cast<uint8_t>(a_p->crashType);
  bool ok;
  // Destination 2 fetches the log into an 8192-byte buffer and prints it up to the first NUL or
  // the returned size, whichever comes first. Destination 1 calls the interface without a buffer,
  // and any other destination is refused.
  if (a_p->crashDest == 2) {
    auto buffer = std::make_unique<uint8_t[]>(kCrashLogBuffer);
    size_t size = kCrashLogBuffer;
    ok = a_iface.GetFwCrashLogs(type, buffer.get(), size);
    if (ok) VendorCtlSay(std::string(reinterpret_cast<const char *>(buffer.get()), strnlen(reinterpret_cast<const char *>(buffer.get()), size)));
  } else if (a_p->crashDest == 1) {
    ok = a_iface.GetFwCrashLogs(type);
  } else {
    VendorCtlSay("Error: Crash log dest " + std::to_string(a_p->crashDest) + " not supported");
    return false;
  }
  if (!ok) VendorCtlSay("Error: unable to get crash logs");
  return ok;
}

// Queries the DBSC status MIB and prints it; true when the device is capable.
bool dbscCapable(TvxCommandIface &a_iface) {
  uint8_t reply[kMibReply];
  size_t size = sizeof reply;
  if (!a_iface.QueryMib(kDbscStatusMib, reply, size)) {
    VendorCtlSay("Error: Failed to issue DBSC status query");
    return false;
  }
  if (size != 4) {
    VendorCtlSay("Error: DBSC Status Query returned unexpected result len " + std::to_string(size));
    return false;
  }
  // The four reply bytes are little-endian; reply[3] is widened first so that shifting it by 24
  // cannot overflow int. For example, {0x00, 0x01, 0x00, 0x00} gives 0x00000100, which has bit 8
  // set and so prints CAPABLE.
  uint32_t status = reply[0] | reply[1] << 8 | reply[2] << 16 | static_cast<uint32_t>(reply[3]) << 24;
  char line[64];
  snprintf(line, sizeof line, "DBSC status 0x%08x %s", status, (status & 0x100) ? "CAPABLE" : "NOT CAPABLE");
  VendorCtlSay(line);
  if ((status & 0x100) == 0) VendorCtlSay("Error: The device does not support DBSC");
  return (status & 0x100) != 0;
}

bool enableDbsc(TvxCommandIface &a_iface, const Parameters &a_p, bool a_enable) {
  // Every DBSC change is preceded by the capability query, which also prints the status line.
  if (!dbscCapable(a_iface)) return false;
  if (a_p.hasChannelAndMac) return a_iface.EnableDbsc(a_enable, a_p.mac, static_cast<uint8_t>(a_p.channel));
  return a_iface.EnableDbsc(a_enable);
}

bool executeDbscEnable(TvxCommandIface &a_iface, const Parameters *a_p) {
  return present(a_p) && enableDbsc(a_iface, *a_p, true);
}

bool executeDbscDisable(TvxCommandIface &a_iface, const Parameters *a_p) {
  return present(a_p) && enableDbsc(a_iface, *a_p, false);
}

bool executeDbsc(TvxCommandIface &a_iface, const Parameters *a_p) {
  return present(a_p) && enableDbsc(a_iface, *a_p, a_p->value != 0);
}

uint16_t u16At(const uint8_t *a_p) { return static_cast<uint16_t>(a_p[0] | a_p[1] << 8); }

void printFilter(unsigned long a_id, const uint8_t (&a_record)[TVX_FILTER_RECORD_SIZE]) {
  const uint8_t *d = a_record + 6;  // the 16-byte definition
  // The action is the definition's last four bytes, little-endian, and 0 prints allow while any
  // other value prints disallow. The mask class and service are at d[0..3] and the desired class
  // and service at d[6..9], each as two little-endian bytes.
  uint32_t action = d[12] | d[13] << 8 | d[14] << 16 | static_cast<uint32_t>(d[15]) << 24;
  VendorCtlSay("Filter id=" + std::to_string(a_id) + " mask(classId=" + std::to_string(u16At(d)) +
               ", serviceId=" + std::to_string(u16At(d + 2)) + ") desired(classId=" + std::to_string(u16At(d + 6)) +
               ", serviceId=" + std::to_string(u16At(d + 8)) + ") action=" + (action == 0 ? "allow" : "disallow"));
}

bool showFilters(TvxCommandIface &a_iface) {
  uint8_t record[TVX_FILTER_RECORD_SIZE];
  if (!a_iface.QueryNotificationFilter(0xFFFF, record, false)) {
    VendorCtlSay("Error: Failed to query filter -1");
    return false;
  }
  // The query for id 0xFFFF returns the capacity in record bytes 2 and 3. Ids 0 to capacity - 1
  // are then queried one by one, and an id whose query fails counts as empty.
  const unsigned capacity = u16At(record + 2);
  bool found = false;
  for (unsigned id = 0; id < capacity; ++id) {
    if (!a_iface.QueryNotificationFilter(static_cast<uint16_t>(id), record, true)) continue;
    printFilter(id, record);
    found = true;
  }
  VendorCtlSay("Filter capacity: " + std::to_string(capacity));
  if (!found) VendorCtlSay("No filters are present");
  return true;
}

bool executeNotif(TvxCommandIface &a_iface, const Parameters *a_p) {
  if (!present(a_p)) return false;
  // This narrowing loses nothing, because every parsed filter id is at most 0xFFFE.
  const auto id = static_cast<uint16_t>(a_p->filterId);
  switch (a_p->notif) {
    case Parameters::Notif::Show: {
      // Without an id, every filter slot is listed; with an id, only that filter is queried and
      // printed.
      if (!a_p->hasFilterId) return showFilters(a_iface);
      uint8_t record[TVX_FILTER_RECORD_SIZE];
      if (!a_iface.QueryNotificationFilter(id, record, false)) {
        VendorCtlSay("Error: Failed to query filter " + std::to_string(id));
        return false;
      }
      printFilter(id, record);
      return true;
    }
    case Parameters::Notif::Remove:
      if (a_iface.RemoveNotificationFilter(id)) return true;
      VendorCtlSay("Error: Failed to remove filter");
      return false;
    case Parameters::Notif::Set: {
      // Masks 0xFFFF, 0, desired class and service, 0, action (0 allow, 1 drop).
      uint8_t definition[TVX_FILTER_DEFINITION_SIZE] = {0xFF, 0xFF, 0xFF, 0xFF};
      // The fields are two bytes each, little-endian; for example, classId 0x1234 stores 0x34 at
      // byte 6 and 0x12 at byte 7.
      definition[6] = static_cast<uint8_t>(a_p->classId);
      definition[7] = static_cast<uint8_t>(a_p->classId >> 8);
      definition[8] = static_cast<uint8_t>(a_p->serviceId);
      definition[9] = static_cast<uint8_t>(a_p->serviceId >> 8);
      definition[12] = a_p->dropAction ? 1 : 0;
      if (a_iface.SetNotificationFilter(id, definition)) return true;
      VendorCtlSay("Error: Failed to set filter");
      return false;
    }
  }
  // Reached only for a notif value outside the three cases handled above.
  return false;
}

}  // namespace

const std::vector<VendorCtlCommandEntry> &VendorCtlCommands() {
  // Built once on the first call and kept for the rest of the program. Fields follow
  // VendorCtlCommandEntry's order: name, description, a flag, executor, parser and usage text.
  // dbsc_en and dbsc_dis use parseChannelMac, so both require a channel and a MAC.
  static const std::vector<VendorCtlCommandEntry> table{
      {"aba", "Add Block ACK", true, executeAddBa, parseAddBa, "<MAC> [<TID>] [<Window_Size>]"},
      {"qba", "Query Block ACK status", true, executeQueryBa, parseBaAddress, "<MAC> [<TID>]"},
      {"dba", "Send del Block ACK", true, executeDelBa, parseBaAddress, "<MAC> [<TID>]"},
      {"lm", "Link measurement request", true, executeLinkMeasure, parseLinkMeasure,
       "<MAC> [<Tx_Power>] [<Max_Tx_Power>]"},
      {"qmib", "Query a range of MIBs", false, executeQueryMib, parseQueryMib, "[<mib_addr_hex> ]+"},
      {"smib", "Set a range of MIBs", false, executeSetMib, parseSetMib, "[<mib_addr_hex> <hex_binary_val> ]+"},
      {"aim1", "Enable/Disable Aiming mode", false, executeAiming, parseNumber, "0|1 (0: Disable, 1: Enable)"},
      {"aim2", "Set aiming mode on with channel", false, executeAimingChannel, parseChannel, "<channel_num>"},
      {"aim3", "Set aiming mode on with BSSID/channel", false, executeAimingPeer, parseChannelMac,
       "<channel_num> <MAC>"},
      {"fel", "Enable/Disable firmware logs", false, executeFwLogs, parseNumber, "0|1 (0:Disable, 1:Enable)"},
      {"pm", "Set power mode", false, executePowerMode, parseNumber, "0|1 (0:Active, 1:PowerSave)"},
      {"rs", "Issue firmware reset", false, executeReset, parseReset, "[<sleep_time_after_reset_secs]?"},
      {"fgl", "Trigger getting firmware crash logs", false, executeCrashLogs, parseCrashLogs,
       "0|1|2|3 (0:UMAC, 1:UMAC_CR, 2:LMAC, 3:LMAC_CR) [1|2] (1:SystemLog 2:Screen)"},
      {"dbsc_en", "Enable DBSC", false, executeDbscEnable, parseChannelMac, "<channel_num> <MAC>"},
      {"dbsc_dis", "Disable DBSC", false, executeDbscDisable, parseChannelMac, "<channel_num> <MAC>"},
      {"notif", "Notification filter commands", false, executeNotif, parseNotif,
       "show [filter id] | notif remove <filter id> | notif set <filter id> <allow|drop> <classId> <serviceId>"},
      {"dbsc", "Set DBSC", false, executeDbsc, parseDbsc, "0|1 (0: Disable, 1: Enable) [<channel_num> <MAC>]"},
  };
  return table;
}

const VendorCtlCommandEntry *VendorCtlFindCommand(const std::string &a_name) {
  // Finds a command by a linear search on its exact name; an unknown name gives nullptr.
  for (const VendorCtlCommandEntry &entry : VendorCtlCommands())
    if (a_name == entry.name) return &entry;
  return nullptr;
}
