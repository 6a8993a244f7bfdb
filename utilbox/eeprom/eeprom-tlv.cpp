#include "eeprom-tlv.h"

#include <algorithm>
#include <cstring>

#include "logging.h"

LOG_CONTEXT(EEPROM_TLV);

namespace {

const uint8_t MAGIC[4] = {'Q', 'A', 'E', 'E'};
constexpr size_t ENTRY_HEADER = 4;
constexpr size_t ENTRY_DATA_MAX = 0xFFFF - ENTRY_HEADER;

uint16_t get16(const uint8_t *p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
uint32_t get32(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void put16(std::vector<uint8_t> *out, uint16_t v) {
  out->insert(out->end(), reinterpret_cast<uint8_t *>(&v), reinterpret_cast<uint8_t *>(&v) + 2);
}
void put32(std::vector<uint8_t> *out, uint32_t v) {
  out->insert(out->end(), reinterpret_cast<uint8_t *>(&v), reinterpret_cast<uint8_t *>(&v) + 4);
}
size_t padded(size_t length) { return (length + 3) & ~size_t(3); }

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
  return tlv_store(table, type, text.c_str(), text.size() + 1);
}

std::string tlv_text(const eeprom_table &table, uint32_t type) {
  auto entry = table.find(type);
  if (entry == table.end()) return "";
  return text_within(entry->second.data(), entry->second.size());
}

bool tlv_header_matches(const uint8_t header[EEPROM_HEADER_SIZE], size_t *length) {
  if (std::memcmp(header, MAGIC, sizeof MAGIC) != 0) return false;
  *length = get32(header + 4);
  return *length > EEPROM_HEADER_SIZE && *length <= EEPROM_SEARCH_MAX;
}

bool tlv_parse(const uint8_t *record, size_t length, eeprom_table *table, std::string *error) {
  if (length < EEPROM_HEADER_SIZE) {
    *error = "read(): too short header.\n";
    return false;
  }
  size_t total = get32(record + 4);
  if (std::memcmp(record, MAGIC, sizeof MAGIC) != 0 || total < EEPROM_HEADER_SIZE ||
      total > EEPROM_RECORD_MAX) {
    *error = "invalid EEPROM header.\n";
    return false;
  }
  if (total > length) {
    *error = "read " + std::to_string(length) + " bytes, expected " + std::to_string(total) + "\n";
    return false;
  }
  if (get32(record + 12) != 0) {
    *error = "invalid EEPROM content, crc32 does not match.\n";
    return false;
  }
  eeprom_table parsed;
  size_t at = EEPROM_HEADER_SIZE, left = total - EEPROM_HEADER_SIZE;
  while (left > 3) {
    size_t entry = get16(record + at);
    if (entry <= ENTRY_HEADER - 1 || entry > left) {
      *error = "invalid entry length " + std::to_string(entry) + " at " + std::to_string(at) + "\n";
      return false;
    }
    uint16_t type = get16(record + at + 2);
    if (entry > ENTRY_HEADER) tlv_store(&parsed, type, record + at + ENTRY_HEADER, entry - ENTRY_HEADER);
    size_t step = std::min(padded(entry), left);
    at += step;
    left -= step;
  }
  if (left > 0) {
    *error = "malformted data, " + std::to_string(left) + " bytes left.\n";
    return false;
  }
  *table = std::move(parsed);
  return true;
}

std::vector<uint8_t> tlv_serialize(const eeprom_table &table) {
  size_t total = EEPROM_HEADER_SIZE;
  for (const auto &[type, data] : table) total += padded(ENTRY_HEADER + data.size());
  if (total < EEPROM_HEADER_SIZE + 1 || total > EEPROM_SEARCH_MAX) return {};
  std::vector<uint8_t> record(MAGIC, MAGIC + sizeof MAGIC);
  put32(&record, uint32_t(total));
  record.insert(record.end(), {0, 1, 0, 0});  // version 1, 0 (big-endian)
  put32(&record, 0);                          // CRC field
  for (const auto &[type, data] : table) {
    put16(&record, uint16_t(ENTRY_HEADER + data.size()));
    put16(&record, uint16_t(type));
    record.insert(record.end(), data.begin(), data.end());
    record.resize(padded(record.size()), 0);
  }
  return record;
}

eeprom_macs tlv_macs_decode(const std::vector<uint8_t> &data, std::string *warning) {
  eeprom_macs macs;
  size_t at = 0;
  while (at + 4 <= data.size()) {
    size_t name_length = get16(data.data() + at), value_length = get16(data.data() + at + 2);
    if (name_length + value_length > data.size() - at - 4) break;
    if (macs.size() == EEPROM_MACS_MAX) {
      *warning = "Too many macs in eeprom " + std::to_string(macs.size() + 1) + "\n";
      break;
    }
    const uint8_t *name = data.data() + at + 4;
    macs.emplace_back(text_within(name, name_length), text_within(name + name_length, value_length));
    at += 4 + name_length + value_length;
  }
  return macs;
}

std::vector<uint8_t> tlv_macs_encode(const eeprom_macs &macs) {
  std::vector<uint8_t> data;
  for (const auto &[name, value] : macs) {
    put16(&data, uint16_t(name.size() + 1));
    put16(&data, uint16_t(value.size() + 1));
    data.insert(data.end(), name.c_str(), name.c_str() + name.size() + 1);
    data.insert(data.end(), value.c_str(), value.c_str() + value.size() + 1);
  }
  return data;
}
