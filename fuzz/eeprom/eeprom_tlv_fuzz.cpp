// The TLV record parser over arbitrary bytes (also with the header made to
// match). A record that parses must serialize and parse back to the same
// table; its outputs must build.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "eeprom-tlv.h"
#include "eeprom.h"

namespace {

void check(const uint8_t *data, size_t size) {
  eeprom_table table;
  std::string error;
  if (!tlv_parse(data, size, &table, &error)) {
    if (error.empty()) abort();  // a refusal always says why
    return;
  }
  std::vector<uint8_t> record = tlv_serialize(table);
  if (!record.empty()) {
    eeprom_table again;
    if (!tlv_parse(record.data(), record.size(), &again, &error) || again != table) abort();
  }
  std::string json = eeprom_json(table);
  if (json.empty()) abort();
  FILE *null = std::fopen("/dev/null", "w");
  if (null) {
    eeprom_shell_dump(table, null);
    std::fclose(null);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  check(data, size);
  if (size >= 16 && size <= EEPROM_RECORD_MAX) {
    std::vector<uint8_t> patched(data, data + size);
    std::memcpy(patched.data(), "QAEE", 4);
    uint32_t length = uint32_t(size), zero = 0;
    std::memcpy(patched.data() + 4, &length, 4);
    std::memcpy(patched.data() + 12, &zero, 4);
    check(patched.data(), patched.size());
  }
  return 0;
}
