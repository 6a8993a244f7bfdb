/*
 * Reads a board-data file into a board_data and writes it into a TLV table. setboard_read passes
 * each line to setboard_line, which does one of three things: it files a known key's value under
 * the key's full name, parses the production date, or appends a GENERIC_MAC_ entry. setboard_apply
 * then stores the text tables in their fixed order, puts the MAC list and the date between them,
 * and stores the enabled flag last. setboard_read never clears the board, so a second read adds to
 * the first.
 */
#include "setboard.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "logging.h"

LOG_CONTEXT(SETBOARD);

namespace {

// Searched in this order by prefix, so a shortened key takes the first match: "PCB" gives
// PCB_REVISION and "PCB_PROD" gives PCB_PROD_DATE.
const char *const KNOWN_KEYS[] = {
    "PRODUCT_ID",   "SERIAL_NO",     "SECURE_KEY",        "ETH_MAC",        "WLAN_MAC",
    "CHIPSET_NAME", "PCB_REVISION",  "PCB_NAME",          "PCB_PROD_DATE",  "PCB_PROD_LOCATION",
    "PCB_SN",       "OPERATION_MODE", "XTAL_CALIBRATION", "RADIO_REVISION", "PRODUCTION_DONE",
};
const char GENERIC_MAC_PREFIX[] = "GENERIC_MAC_";

// Text entries in the order they are applied; the date and the MAC list
// take their places between them.
struct text_entry {
  const char *key;
  uint32_t type;
  const char *label;
  bool secret;
};
const text_entry BEFORE_MACS[] = {
    {"PRODUCT_ID", TLV_PRODUCT_ID, "product ID", false},
    {"SERIAL_NO", TLV_SERIAL_NO, "serial number", false},
    {"SECURE_KEY", TLV_SECURE_KEY, "secure key", true},
    {"ETH_MAC", TLV_ETH_MAC, "ETH MAC", false},
    {"WLAN_MAC", TLV_WLAN_MAC, "WLAN MAC", false},
};
const text_entry BEFORE_DATE[] = {
    {"CHIPSET_NAME", TLV_CHIPSET_NAME, "chipset", false},
    {"PCB_NAME", TLV_PCB_NAME, "PCB name", false},
    {"PCB_REVISION", TLV_PCB_REVISION, "PCB revision", false},
    {"RADIO_REVISION", TLV_RADIO_REVISION, "radio revision", false},
};
const text_entry AFTER_DATE[] = {
    {"PCB_PROD_LOCATION", TLV_PCB_MF_LOCATION, "production location", false},
    {"PCB_SN", TLV_PCB_SN, "PCB serial number", false},
    {"OPERATION_MODE", TLV_OPERATION_MODE, "operation mode", false},
    {"PRODUCTION_DONE", TLV_PRODUCTION_DONE, "production done", false},
    {"XTAL_CALIBRATION", TLV_XTAL_CAPIN, "crystal calibration", false},
};

// Accepts "now" as the current time, or a local date with or without a time, and one format must
// use up the whole text. "2024-02-29" fails the first format, which wants a time, then matches the
// second and gives midnight because fields starts zeroed.
bool parse_date(const std::string &text, int64_t *date) {
  if (text == "now") {
    *date = int64_t(std::time(nullptr));
    return true;
  }
  for (const char *format : {"%Y-%m-%d %H:%M:%S", "%Y-%m-%d"}) {
    struct tm fields = {};
    const char *end = strptime(text.c_str(), format, &fields);
    if (!end || *end != '\0') continue;
    // -1 lets mktime work out whether summer time applies, instead of taking the zero the fields
    // started with.
    fields.tm_isdst = -1;
    *date = int64_t(mktime(&fields));
    return true;
  }
  return false;
}

void setboard_line(const std::string &line, board_data *board) {
  size_t equals = line.find('=');
  // Comments, blank lines and lines with no "=" are skipped without a warning. The value is
  // everything after the first "=", so it may itself hold "=".
  if (line.empty() || line[0] == '#' || equals == std::string::npos) return;
  std::string key = line.substr(0, equals), value = line.substr(equals + 1);
  // An empty key is kept out because comparing zero characters would match the first known key. A
  // line such as "=x" falls through to the warning instead.
  if (!key.empty())
    for (const char *known : KNOWN_KEYS) {
      if (std::strncmp(known, key.c_str(), key.size()) != 0) continue;
      if (std::strcmp(known, "PCB_PROD_DATE") != 0) {
        board->values[known] = value;
      } else if (parse_date(value, &board->date)) {
        board->has_date = true;
      } else {
        log_warn("invalid date value: %s\n", value.c_str());
      }
      return;
    }
  // Reached only when no known key starts with the key. The MAC's name is what follows the prefix,
  // and each such line appends, so the list keeps the file's order.
  if (key.compare(0, sizeof GENERIC_MAC_PREFIX - 1, GENERIC_MAC_PREFIX) == 0) {
    board->macs.emplace_back(key.substr(sizeof GENERIC_MAC_PREFIX - 1), value);
    return;
  }
  log_warn("unrecognized board info entry: %s\n", key.c_str());
}

bool apply_texts(const board_data &board, eeprom_table *table, const text_entry *entries, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    auto value = board.values.find(entries[i].key);
    // A missing or empty value leaves the table's entry for that type as it was.
    if (value == board.values.end() || value->second.empty()) continue;
    const char *shown = entries[i].secret ? "(not shown)" : value->second.c_str();
    log_debug("updating '%s' = %s\n", entries[i].label, shown);
    // The first failure stops the run, and entries stored before it stay in the table.
    if (!tlv_store_text(table, entries[i].type, value->second)) {
      log_error("can't set '%s' to %s\n", entries[i].label, shown);
      return false;
    }
  }
  return true;
}

template <size_t N>
bool apply_texts(const board_data &board, eeprom_table *table, const text_entry (&entries)[N]) {
  return apply_texts(board, table, entries, N);
}

}  // namespace

bool setboard_read(const char *path, board_data *board) {
  FILE *file = std::fopen(path, "r");
  if (!file) return false;
  char *line = nullptr;
  size_t capacity = 0;
  unsigned number = 0;
  bool ok = true;
  for (ssize_t length; (length = getline(&line, &capacity, file)) >= 0;) {
    number++;
    std::string text(line, size_t(length));
    if (!text.empty() && text.back() == '\n') text.pop_back();
    // A long comment is still a comment; a long KEY=value line would lose
    // its end, so it refuses the file.
    if (text.size() > SETBOARD_LINE_MAX && text[0] != '#') {
      std::fprintf(stderr, "line %u of '%s' is longer than %zu characters\n", number, path,
                   SETBOARD_LINE_MAX);
      ok = false;
      break;
    }
    setboard_line(text, board);
  }
  // A read error ends getline just like end of file, so ferror tells the two apart.
  ok = ok && !std::ferror(file);
  std::free(line);
  std::fclose(file);
  return ok;
}

bool setboard_apply(const board_data &board, eeprom_table *table) {
  if (!apply_texts(board, table, BEFORE_MACS)) return false;
  if (!board.macs.empty()) {
    std::vector<uint8_t> list = tlv_macs_encode(board.macs);
    log_debug("updating 'generic macs'\n");
    if (!tlv_store(table, TLV_MACS, list.data(), list.size())) {
      log_error("can't set genneric macs\n");
      return false;
    }
  }
  if (!apply_texts(board, table, BEFORE_DATE)) return false;
  if (board.has_date) {
    log_debug("updating 'production date' = %lld\n", (long long)board.date);
    if (!tlv_store(table, TLV_PCB_MF_DATE, &board.date, sizeof board.date)) {
      log_error("can't set 'production date' to %lld\n", (long long)board.date);
      return false;
    }
  }
  if (!apply_texts(board, table, AFTER_DATE)) return false;
  const uint8_t enabled = 1;
  if (!tlv_store(table, TLV_ENABLED, &enabled, 1)) {
    log_error("can't set 'enabled' filed\n");
    return false;
  }
  return true;
}
