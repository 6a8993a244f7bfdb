/*
 * Converts between the board data record's bytes and a table keyed by type. tlv_parse checks the
 * header, then walks the padded entries into a fresh table that replaces the caller's only when
 * the whole record is used up. tlv_serialize lays a table back out in type order with the CRC
 * field at 0. tlv_header_matches is the cheaper 16-byte test for a candidate record, and the MAC
 * helpers convert the type 7 entry's sub-records to and from name/value pairs.
 */
#include "eeprom-tlv.h"

#include <algorithm>
#include <cstring>

#include "byte-reader.h"
#include "logging.h"

LOG_CONTEXT(EEPROM_TLV);

namespace {

const uint8_t MAGIC[4] = {'Q', 'A', 'E', 'E'};
constexpr size_t ENTRY_HEADER = 4;
// The entry length field is 16 bits and counts the 4-byte header, so data can be at most 65531
// bytes.
constexpr size_t ENTRY_DATA_MAX = 0xFFFF - ENTRY_HEADER;

// Both helpers append the value's bytes as they lie in memory, which gives the CPU byte order the
// format uses.
void put16(std::vector<uint8_t> *out, uint16_t v) {
  out->insert(out->end(), reinterpret_cast<uint8_t *>(&v), reinterpret_cast<uint8_t *>(&v) + 2);
}
void put32(std::vector<uint8_t> *out, uint32_t v) {
  out->insert(out->end(), reinterpret_cast<uint8_t *>(&v), reinterpret_cast<uint8_t *>(&v) + 4);
}
// Rounds up to a multiple of 4: 9 becomes 12, and 12 stays 12.
size_t padded(size_t length) { return (length + 3) & ~size_t(3); }

// Stops at the first NUL within `length`, or takes all `length` bytes when there is none, so data
// without a terminator still yields text.
std::string text_within(const uint8_t *data, size_t length) {
  const void *nul = std::memchr(data, '\0', length);
  return std::string(reinterpret_cast<const char *>(data),
                     nul ? static_cast<const uint8_t *>(nul) - data : length);
}

}  // namespace

bool tlv_store(eeprom_table *table, uint32_t type, const void *data, size_t length) {
  if (type >= EEPROM_TYPE_LIMIT) {
    log_error("exceed max type value.\n");
    return false;
  }
  // Empty data is not stored and an existing entry of that type is kept, so this call cannot clear
  // an entry.
  if (length == 0) return true;
  if (length > ENTRY_DATA_MAX) {
    log_error("entry of type %u too long: %zu\n", type, length);
    return false;
  }
  const uint8_t *bytes = static_cast<const uint8_t *>(data);
  (*table)[type].assign(bytes, bytes + length);
  return true;
}

bool tlv_store_text(eeprom_table *table, uint32_t type, const std::string &text) {
  // size()+1 takes the terminating NUL from c_str(), so even an empty string stores a one-byte
  // entry.
  return tlv_store(table, type, text.c_str(), text.size() + 1);
}

std::string tlv_text(const eeprom_table &table, uint32_t type) {
  auto entry = table.find(type);
  if (entry == table.end()) return "";
  return text_within(entry->second.data(), entry->second.size());
}

bool tlv_header_matches(const uint8_t header[EEPROM_HEADER_SIZE], size_t *length) {
  byte_reader r = reader_of(header, EEPROM_HEADER_SIZE);
  const uint8_t *magic = nullptr;
  uint32_t total = 0;
  if (!reader_get_bytes(&r, sizeof MAGIC, &magic) || std::memcmp(magic, MAGIC, sizeof MAGIC) != 0 ||
      !reader_get_ne32(&r, &total))
    return false;
  *length = total;
  // The bounds here differ from tlv_parse: a header-only length of 16 and a length of 65536 are
  // both refused.
  return *length > EEPROM_HEADER_SIZE && *length <= EEPROM_SEARCH_MAX;
}

bool tlv_parse(const uint8_t *record, size_t length, eeprom_table *table, std::string *error) {
  byte_reader header = reader_of(record, length);
  const uint8_t *magic = nullptr;
  uint32_t total = 0, crc = 0;
  // The 2-byte version and the 2 bytes after it are skipped unchecked.
  if (!reader_get_bytes(&header, sizeof MAGIC, &magic) || !reader_get_ne32(&header, &total) ||
      !reader_skip(&header, 4) || !reader_get_ne32(&header, &crc)) {
    *error = "read(): too short header.\n";
    return false;
  }
  if (std::memcmp(magic, MAGIC, sizeof MAGIC) != 0 || total < EEPROM_HEADER_SIZE ||
      total > EEPROM_RECORD_MAX) {
    *error = "invalid EEPROM header.\n";
    return false;
  }
  if (total > length) {
    *error = "read " + std::to_string(length) + " bytes, expected " + std::to_string(total) + "\n";
    return false;
  }
  if (crc != 0) {
    *error = "invalid EEPROM content, crc32 does not match.\n";
    return false;
  }
  // Entries go into a local table so that `table` changes only after the whole record parses.
  eeprom_table parsed;
  byte_reader entries = {};
  reader_sub(&header, EEPROM_HEADER_SIZE, total - EEPROM_HEADER_SIZE, &entries);
  // Fewer than 4 bytes cannot hold an entry header, so any such remainder fails below as malformed
  // data.
  while (reader_left(&entries) > 3) {
    size_t at = EEPROM_HEADER_SIZE + entries.pos, left = reader_left(&entries);
    uint16_t entry = 0, type = 0;
    byte_reader data = {};
    // An entry's length must cover its own header and stay within the bytes left; a length of 0,
    // or one running past the record, ends the parse.
    if (!reader_get_ne16(&entries, &entry) || entry < ENTRY_HEADER || entry > left) {
      *error = "invalid entry length " + std::to_string(entry) + " at " + std::to_string(at) + "\n";
      return false;
    }
    reader_get_ne16(&entries, &type);
    reader_get_reader(&entries, entry - ENTRY_HEADER, &data);
    // A later entry of a type already seen replaces the earlier one, and entries with no data are
    // dropped. The type is 16 bits, so tlv_store's type check always passes.
    if (data.len > 0) tlv_store(&parsed, type, data.data, data.len);
    // Skips the zero padding, cut short at the record's end: an entry of length 6 with 6 bytes
    // left skips 0 bytes rather than 2, so the last entry need not be padded.
    reader_skip(&entries, std::min(padded(entry), left) - entry);
  }
  if (reader_left(&entries) > 0) {
    *error = "malformted data, " + std::to_string(reader_left(&entries)) + " bytes left.\n";
    return false;
  }
  *table = std::move(parsed);
  return true;
}

std::vector<uint8_t> tlv_serialize(const eeprom_table &table) {
  size_t total = EEPROM_HEADER_SIZE;
  for (const auto &[type, data] : table) total += padded(ENTRY_HEADER + data.size());
  // An empty table gives 16 bytes and is refused, as is a record over 65535 bytes; with that cap,
  // each entry's length fits its 16-bit field.
  if (total < EEPROM_HEADER_SIZE + 1 || total > EEPROM_SEARCH_MAX) return {};
  std::vector<uint8_t> record(MAGIC, MAGIC + sizeof MAGIC);
  put32(&record, uint32_t(total));
  record.insert(record.end(), {0, 1, 0, 0});  // version 1, 0 (big-endian)
  put32(&record, 0);                          // CRC field
  for (const auto &[type, data] : table) {
    put16(&record, uint16_t(ENTRY_HEADER + data.size()));
    put16(&record, uint16_t(type));
    record.insert(record.end(), data.begin(), data.end());
    // Pads with zeros after each entry: 5 data bytes make an entry of length 9, followed by 3 zero
    // bytes.
    record.resize(padded(record.size()), 0);
  }
  return record;
}

eeprom_macs tlv_macs_decode(const std::vector<uint8_t> &data, std::string *warning) {
  eeprom_macs macs;
  byte_reader r = reader_of(data.data(), data.size());
  uint16_t name_length = 0, value_length = 0;
  const uint8_t *name = nullptr, *value = nullptr;
  // Reading stops quietly at the first sub-record that is not whole, keeping the pairs before it.
  while (reader_get_ne16(&r, &name_length) && reader_get_ne16(&r, &value_length) &&
         reader_get_bytes(&r, name_length, &name) && reader_get_bytes(&r, value_length, &value)) {
    // The warning is set only when a 34th complete sub-record follows the 33 kept.
    if (macs.size() == EEPROM_MACS_MAX) {
      *warning = "Too many macs in eeprom " + std::to_string(macs.size() + 1) + "\n";
      break;
    }
    macs.emplace_back(text_within(name, name_length), text_within(value, value_length));
  }
  return macs;
}

std::vector<uint8_t> tlv_macs_encode(const eeprom_macs &macs) {
  std::vector<uint8_t> data;
  for (const auto &[name, value] : macs) {
    // Each length counts the NUL written after its string, which tlv_macs_decode trims off again.
    put16(&data, uint16_t(name.size() + 1));
    put16(&data, uint16_t(value.size() + 1));
    data.insert(data.end(), name.c_str(), name.c_str() + name.size() + 1);
    data.insert(data.end(), value.c_str(), value.c_str() + value.size() + 1);
  }
  return data;
}
