/*
 * Implements the eeprom applet. eeprom_main parses the flags, opens the partition for reading or
 * for writing, and hands the options to eeprom_operate. eeprom_operate first writes a new record
 * from the board file when asked, then finds the record again and renders it as JSON or as shell
 * lines. Both renderings walk the TYPES table, which fixes each type's keys, its place in the JSON
 * and how its bytes are shown. Its type order matters for the JSON: the calibration flag is set
 * before the crystal value looks for its object.
 */
#include "eeprom.h"

#include <fcntl.h>
#include <getopt.h>
#include <jansson.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "applets.h"
#include "eeprom-misc.h"
#include "json-text.h"
#include "logging.h"
#include "stdout-check.h"
#include "setboard.h"
#include "whole-file.h"

LOG_CONTEXT(EEPROM);

namespace {

// How an entry's bytes are shown; KIND_SECRET is left out of the shell dump but still reaches the
// JSON as text.
enum value_kind { KIND_TEXT, KIND_FLAG, KIND_TIME, KIND_NUMBER, KIND_MACS, KIND_SECRET };
// Where a type goes in the JSON: IN_NONE types appear only in the shell dump, while IN_PCB and
// IN_CALIBRATION types go into child objects of "tlv".
enum json_place { IN_NONE, IN_TLV, IN_PCB, IN_CALIBRATION };

struct type_row {
  uint32_t type;
  const char *shell_key;  // nullptr: not in the shell dump
  const char *json_key;
  json_place place;
  value_kind kind;
};

// Rows run in type order, and a stored type with no row here is neither dumped nor written to the
// JSON.
const type_row TYPES[] = {
    {TLV_ENABLED, "EEPROM_TLV", "enabled", IN_TLV, KIND_FLAG},
    {TLV_PRODUCT_ID, "PRODUCT_ID", "product", IN_TLV, KIND_TEXT},
    {TLV_SERIAL_NO, "SERIAL_NO", "serial_no", IN_TLV, KIND_TEXT},
    {TLV_SECURE_KEY, "SECURE_KEY", "secure_key", IN_TLV, KIND_SECRET},
    {TLV_ETH_MAC, "ETH_MAC", "eth_mac", IN_TLV, KIND_TEXT},
    {TLV_WLAN_MAC, "WLAN_MAC", "wlan_mac", IN_TLV, KIND_TEXT},
    {TLV_MACS, nullptr, "macs", IN_TLV, KIND_MACS},
    {TLV_CHIPSET_NAME, "CHIPSET_NAME", "chipset", IN_PCB, KIND_TEXT},
    {TLV_PCB_NAME, "PCB_NAME", "name", IN_PCB, KIND_TEXT},
    {TLV_PCB_REVISION, "PCB_REVISION", "revision", IN_PCB, KIND_TEXT},
    {TLV_PCB_MF_DATE, "PCB_MF_DATE", "production_date", IN_PCB, KIND_TIME},
    {TLV_PCB_MF_LOCATION, "PCB_MF_LOCATION", "production_location", IN_PCB, KIND_TEXT},
    {TLV_PCB_SN, "PCB_SN", "pcb_serial", IN_PCB, KIND_TEXT},
    {TLV_TAPS, "TAPS", nullptr, IN_NONE, KIND_FLAG},
    {TLV_TAPS_IP4_ADDRESS, "TAPS_IP4_ADDRESS", nullptr, IN_NONE, KIND_TEXT},
    {TLV_TAPS_IP4_GATEWAY, "TAPS_IP4_GATEWAY", nullptr, IN_NONE, KIND_TEXT},
    {TLV_TAPS_PORT, "TAPS_PORT", nullptr, IN_NONE, KIND_TEXT},
    {TLV_TAPS_IP6_ADDRESS, "TAPS_IP6_ADDRESS", nullptr, IN_NONE, KIND_TEXT},
    {TLV_TAPS_IP6_GATEWAY, "TAPS_IP6_GATEWAY", nullptr, IN_NONE, KIND_TEXT},
    {TLV_HWTEST, "HWTEST", nullptr, IN_NONE, KIND_FLAG},
    {TLV_HWTEST_SCRIPT, "HWTEST_SCRIPT", nullptr, IN_NONE, KIND_TEXT},
    {TLV_CALIBRATION, "CALIBRATION", "calibration", IN_TLV, KIND_FLAG},
    {TLV_RADIO_60G_ANTGAIN, "RADIO_60G_ANTGAIN", nullptr, IN_NONE, KIND_NUMBER},
    {TLV_OPERATION_MODE, "OPERATION_MODE", "operation_mode", IN_TLV, KIND_TEXT},
    {TLV_XTAL_CAPIN, "XTAL_CAPIN", "xtal", IN_CALIBRATION, KIND_TEXT},
    {TLV_RADIO_REVISION, "RADIO_REVISION", "radio_revision", IN_PCB, KIND_TEXT},
    {TLV_PRODUCTION_DONE, "PRODUCTION_DONE", "production_done", IN_PCB, KIND_TEXT},
};

// The %s receives the JSON path.
const char USAGE[] =
    "Usage: eeprom [options]\n\t-d\tdump board data\n\t-s\tdump to shell\n\t-u "
    "<board-data.cfg>\tupdate tlv eeprom partition with file contents\n\t-w "
    "<board-data.cfg>\toverwrite to tlv eeprom partition\n\t-j\tdump to \"%s\"\n";

// The ctime text of an 8-byte time value, with its newline; "" when the
// entry is not 8 bytes.
std::string time_text(const std::vector<uint8_t> &data) {
  if (data.size() != sizeof(int64_t)) return "";
  int64_t seconds;
  // The 8 bytes are taken in CPU byte order.
  std::memcpy(&seconds, data.data(), sizeof seconds);
  time_t value = time_t(seconds);
  char text[64];
  // ctime_r needs at least 26 bytes. Its text ends in a newline, which the shell dump relies on
  // and the JSON drops.
  return ctime_r(&value, text) ? text : "";
}

unsigned number_of(const std::vector<uint8_t> &data) {
  uint32_t value = 0;
  // Data shorter than 4 bytes fills only the first bytes of the value, and the rest stays 0;
  // longer data is cut to 4 bytes.
  std::memcpy(&value, data.data(), std::min(data.size(), sizeof value));
  return value;
}

// Returns the object under `key`, creating it when absent, or nullptr when the key holds some
// other value.
json_t *child_object(json_t *parent, const char *key) {
  json_t *child = json_object_get(parent, key);
  if (json_is_object(child)) return child;
  if (child) return nullptr;  // the calibration flag took the place
  child = json_object();
  json_object_set_new(parent, key, child);
  return child;
}

json_t *json_value(const type_row &row, const std::vector<uint8_t> &data) {
  switch (row.kind) {
    // Tables built through tlv_store never hold empty data, so data[0] exists; any nonzero byte is
    // true.
    case KIND_FLAG: return json_boolean(data[0] != 0);
    case KIND_TIME: {
      std::string text = time_text(data);
      // A time entry that is not 8 bytes is left out of the JSON.
      if (text.empty()) return nullptr;
      text.pop_back();
      return json_string(text.c_str());
    }
    case KIND_MACS: {
      std::string warning;
      json_t *macs = json_object();
      // A name seen twice keeps its last value.
      for (const auto &[name, value] : tlv_macs_decode(data, &warning))
        json_object_set_new(macs, name.c_str(), json_string(value.c_str()));
      if (!warning.empty()) std::fputs(warning.c_str(), stderr);
      return macs;
    }
    default: {
      // The record's texts are outside bytes: they need not be UTF-8.
      eeprom_table one = {{row.type, data}};
      // Wrapping the data in a one-entry table lets tlv_text cut it at its first NUL.
      return json_text_new(tlv_text(one, row.type));
    }
  }
}

int eeprom_write_board(flash_dev *dev, const eeprom_options &options) {
  board_data board;
  // The board file is parsed before the flash is touched, so a bad file leaves the partition as it
  // was.
  if (!setboard_read(options.board_file, &board)) {
    std::fprintf(stderr, "ERROR: cannot parse board info file\n");
    return 1;
  }
  eeprom_record current;
  // An erased partition counts as found, with an empty table.
  bool found = eeprom_find(dev, &current);
  if (!found && !options.overwrite) {
    std::fprintf(stderr, "EEPROM_TLV not found.\n");
    return 1;
  }
  // Update applies the board file on top of the stored entries; overwrite starts from an empty
  // table.
  eeprom_table table = options.overwrite ? eeprom_table() : current.table;
  if (!setboard_apply(board, &table)) {
    std::fprintf(stderr, "ERROR: failed to save board info\n");
    return 1;
  }
  // `current` tells eeprom_write which record to retire.
  return eeprom_write(dev, current, table) ? 0 : 1;
}

}  // namespace

std::string eeprom_json(const eeprom_table &table) {
  json_t *root = json_object();
  // "radios" is always an empty object.
  json_object_set_new(root, "radios", json_object());
  json_t *tlv = json_object();
  json_object_set_new(root, "tlv", tlv);
  for (const type_row &row : TYPES) {
    auto entry = table.find(row.type);
    // Types with no JSON place, such as the TAPS and HWTEST entries, are skipped even when stored.
    if (entry == table.end() || row.place == IN_NONE) continue;
    json_t *value = json_value(row, entry->second);
    // A value that cannot be rendered, such as a time entry of the wrong size, drops the key
    // rather than writing null.
    if (!value) continue;
    json_t *parent = row.place == IN_PCB           ? child_object(tlv, "pcb")
                     : row.place == IN_CALIBRATION ? child_object(tlv, "calibration")
                                                   : tlv;
    // With the calibration flag in place of its object, the crystal value
    // goes into "tlv" itself.
    if (!parent) parent = tlv;
    json_object_set_new(parent, row.json_key, value);
  }
  char *text = json_dumps(root, JSON_INDENT(4));
  // A failed dump yields an empty document.
  std::string document = text ? std::string(text) + "\n" : "";
  std::free(text);
  json_decref(root);
  return document;
}

void eeprom_shell_dump(const eeprom_table &table, FILE *out) {
  for (const type_row &row : TYPES) {
    auto entry = table.find(row.type);
    if (entry == table.end()) continue;
    const std::vector<uint8_t> &data = entry->second;
    switch (row.kind) {
      case KIND_SECRET: break;
      case KIND_MACS: {
        std::string warning;
        // Decode warnings are discarded here, unlike in the JSON.
        for (const auto &[name, value] : tlv_macs_decode(data, &warning))
          std::fprintf(out, "GENERIC_MAC_%s=%s\n", name.c_str(), value.c_str());
        break;
      }
      case KIND_FLAG:
        // EEPROM_TLV prints enabled or disabled; other flags print their first byte as a number.
        if (row.type == TLV_ENABLED)
          std::fprintf(out, "EEPROM_TLV=%s\n", data[0] ? "enabled" : "disabled");
        else
          std::fprintf(out, "%s=%u\n", row.shell_key, unsigned(data[0]));
        break;
      // The format has no newline because ctime's text supplies it.
      case KIND_TIME: std::fprintf(out, "%s=%s", row.shell_key, time_text(data).c_str()); break;
      case KIND_NUMBER: std::fprintf(out, "%s=%u\n", row.shell_key, number_of(data)); break;
      case KIND_TEXT:
        std::fprintf(out, "%s=%s\n", row.shell_key, tlv_text(table, row.type).c_str());
        break;
    }
  }
}

int eeprom_operate(flash_dev *dev, const eeprom_options &options) {
  // The write comes first, so a dump in the same run shows what the write left on the flash.
  if (options.update || options.overwrite) {
    int status = eeprom_write_board(dev, options);
    if (status != 0) return status;
  }
  if (!options.json && !options.dump) return 0;
  eeprom_record record;
  // The record is found again rather than taken from the write, so the output comes from a fresh
  // read of the device.
  if (!eeprom_find(dev, &record)) {
    std::fprintf(stderr, "EEPROM_TLV not found.\n");
    return 1;
  }
  // Owner-only when new: the record holds the secure key.
  if (options.json &&
      whole_file_write(options.json_path, eeprom_json(record.table), 0600, true) != WHOLE_FILE_WRITTEN) {
    std::fprintf(stderr, "cannot write '%s': %s\n", options.json_path, std::strerror(errno));
    return 1;
  }
  if (options.dump) {
    eeprom_shell_dump(record.table, stdout);
    // A write error on standard output shows in the exit status.
    if (!stdout_flush_checked()) return 1;
  }
  return 0;
}

int eeprom_main(int argc, char **argv) {
  eeprom_options options;
  bool any = false, unknown = false;
  // Resets getopt so the applet can run more than once in one process. It also silences getopt's
  // own messages, so an unknown option prints the usage instead.
  optind = 1;
  opterr = 0;
  // Parsing stops at the first unknown option, and -d and -s both select the shell dump.
  for (int c; !unknown && (c = getopt(argc, argv, "dswuj")) != -1;) {
    any = true;
    switch (c) {
      case 'd':
      case 's': options.dump = true; break;
      case 'j': options.json = true; break;
      case 'u': options.update = true; break;
      case 'w': options.overwrite = true; break;
      default: unknown = true; break;
    }
  }
  // Giving no option at all also prints the usage.
  if (!any || unknown) {
    std::fprintf(stderr, USAGE, options.json_path);
    return 1;
  }
  if (options.update || options.overwrite) {
    std::fprintf(stderr, "Calling tlv write\n");
    // The board file is taken by position as argv[2], so the accepted form is one option word
    // followed by the file, e.g. "eeprom -u board.cfg". "-uw" in one word also passes, and then
    // overwrite wins.
    if (argc != 3) {
      std::fprintf(stderr, "Usage: <board-data.cfg>\n");
      return 1;
    }
    options.board_file = argv[2];
    if (options.overwrite) options.update = false;
  }
  // A write and what follows it go to the flash itself: the block device's
  // page cache would show what was written whether or not it is on the flash.
  flash_dev *dev = eeprom_open(options.update || options.overwrite);
  if (!dev) return 1;
  int status = eeprom_operate(dev, options);
  flash_dev_close(dev);
  // The device is closed whether or not the operation succeeded.
  return status;
}
