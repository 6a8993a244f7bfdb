// The board data record: a table of type-length-value entries.
//
// Record header, 16 bytes at the record's offset in the "hwinfo" partition:
//   0   4  magic, the bytes "QAEE"
//   4   4  total length in bytes, header included (CPU byte order)
//   8   2  version, big-endian, 1
//   10  2  big-endian, 0
//   12  4  CRC field, written as 0; a record whose field is not 0 is refused
// Entries follow back to back, each padded with zeros to a multiple of 4:
//   0   2  entry length: 4 + data length (CPU byte order)
//   2   2  type
//   4   n  data
// The table holds at most one entry per type. Text data is used up to its
// first NUL byte. Type 7 holds a list of named MAC addresses: sub-records of
// a 16-bit name length, a 16-bit value length, the name and the value (each
// NUL-terminated within its length), one after the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

inline constexpr size_t EEPROM_HEADER_SIZE = 16;
inline constexpr size_t EEPROM_RECORD_MAX = 65536;  // when reading
inline constexpr size_t EEPROM_SEARCH_MAX = 65535;  // when searching and writing
inline constexpr size_t EEPROM_MACS_MAX = 33;
inline constexpr uint32_t EEPROM_TYPE_LIMIT = 65536;

enum eeprom_type : uint32_t {
  TLV_ENABLED = 1,
  TLV_PRODUCT_ID = 2,
  TLV_SERIAL_NO = 3,
  TLV_SECURE_KEY = 4,
  TLV_ETH_MAC = 5,
  TLV_WLAN_MAC = 6,
  TLV_MACS = 7,
  TLV_CHIPSET_NAME = 8,
  TLV_PCB_NAME = 9,
  TLV_PCB_REVISION = 10,
  TLV_PCB_MF_DATE = 11,
  TLV_PCB_MF_LOCATION = 12,
  TLV_PCB_SN = 13,
  TLV_TAPS = 16,
  TLV_TAPS_IP4_ADDRESS = 17,
  TLV_TAPS_IP4_GATEWAY = 18,
  TLV_TAPS_PORT = 19,
  TLV_TAPS_IP6_ADDRESS = 20,
  TLV_TAPS_IP6_GATEWAY = 21,
  TLV_HWTEST = 24,
  TLV_HWTEST_SCRIPT = 25,
  TLV_CALIBRATION = 40,
  TLV_RADIO_60G_ANTGAIN = 72,
  TLV_OPERATION_MODE = 73,
  TLV_XTAL_CAPIN = 74,
  TLV_RADIO_REVISION = 75,
  TLV_PRODUCTION_DONE = 76,
};

using eeprom_table = std::map<uint32_t, std::vector<uint8_t>>;
using eeprom_macs = std::vector<std::pair<std::string, std::string>>;

// Stores an entry, replacing one of the same type; data of length 0 does
// nothing. False for a type of 65536 or more ("exceed max type value.") and
// for data that does not fit an entry.
bool tlv_store(eeprom_table *table, uint32_t type, const void *data, size_t length);
// Text up to its first NUL, stored with its NUL.
bool tlv_store_text(eeprom_table *table, uint32_t type, const std::string &text);
// The text of an entry up to its first NUL ("" when absent).
std::string tlv_text(const eeprom_table &table, uint32_t type);

// Whether 16 header bytes start a record of a length the search accepts.
bool tlv_header_matches(const uint8_t header[EEPROM_HEADER_SIZE], size_t *length);
// Parses a whole record of `length` bytes. On failure `error` receives the
// message and the table is left untouched.
bool tlv_parse(const uint8_t *record, size_t length, eeprom_table *table, std::string *error);
// The record of a table, entries in type order; empty when it would be
// shorter than 17 bytes or longer than the search accepts.
std::vector<uint8_t> tlv_serialize(const eeprom_table &table);

// The named MACs of a type 7 entry: at most 33; `warning` receives "Too many
// macs in eeprom %u" when more follow.
eeprom_macs tlv_macs_decode(const std::vector<uint8_t> &data, std::string *warning);
std::vector<uint8_t> tlv_macs_encode(const eeprom_macs &macs);
