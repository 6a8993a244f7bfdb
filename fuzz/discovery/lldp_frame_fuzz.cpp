// One received frame, as lldp-server takes it in: the sender's record is
// created, parsed, refreshed by the same frame, expired and written as JSON.
// Every record that survives must serialise (texts from the wire are made
// valid JSON strings), and the table must end empty after the TTL check far
// in the future.
#include <jansson.h>

#include <cstdint>
#include <cstdlib>

#include "lldp-neighbours.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  lldp_table table;
  lldp_table_receive(&table, data, size, "fuzz0", 100);
  lldp_table_receive(&table, data, size, "fuzz0", 101);
  if (table.count > 1) abort();  // one sender, one record
  json_t *array = lldp_table_json(&table);
  char *text = json_dumps(array, JSON_INDENT(4));
  if (text == nullptr) abort();
  free(text);
  json_decref(array);
  lldp_table_expire(&table, 101 + 65536L * 1000);  // milliseconds
  if (table.count != 0) abort();
  lldp_table_free(&table);
  return 0;
}
