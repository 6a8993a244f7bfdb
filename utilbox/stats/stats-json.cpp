/*
 * Wraps jansson so that any failed allocation ends the process through fatal, formats MAC bytes as
 * text, and writes a document through json_file_write, reporting a failed write on standard error.
 */
#include "stats-json.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "json-file.h"
#include "json-text.h"
#include "logging.h"

LOG_CONTEXT(STATS);

void stats_set(json_t *object, const char *key, json_t *value) {
  // A null value is treated as a failed allocation by the caller, so constructors such as
  // json_real can be passed straight in.
  if (value == nullptr || json_object_set_new(object, json_text_utf8(key).c_str(), value) != 0)
    fatal("stats: out of memory");
}

void stats_append(json_t *array, json_t *value) {
  if (value == nullptr || json_array_append_new(array, value) != 0) fatal("stats: out of memory");
}

json_t *stats_object(void) {
  json_t *object = json_object();
  if (object == nullptr) fatal("stats: out of memory");
  return object;
}

json_t *stats_array(void) {
  json_t *array = json_array();
  if (array == nullptr) fatal("stats: out of memory");
  return array;
}

// Six bytes need size 18: 17 characters and the terminator. With length 0 the output is "" as long
// as size is at least 1.
void stats_mac_text(const uint8_t *bytes, size_t length, char *out, size_t size) {
  size_t used = 0;
  if (size > 0) out[0] = '\0';
  for (size_t i = 0; i < length; i++) {
    int n = std::snprintf(out + used, size - used, i == 0 ? "%02X" : ":%02X", bytes[i]);
    if (n < 0 || (size_t)n >= size - used) break;
    used += (size_t)n;
  }
}

bool stats_write_json(const char *path, json_t *doc) {
  if (path == nullptr || doc == nullptr) fatal("missing dump args");
  json_file_result result = json_file_write(path, doc);
  if (result == JSON_FILE_NO_TEMPORARY) fatal_errno("mkstemp() failed for %s", path);
  // The operator must hear of it whatever the log levels: on standard error.
  if (result != JSON_FILE_WRITTEN) std::fprintf(stderr, "stats: cannot write %s: %s\n", path, std::strerror(errno));
  return result == JSON_FILE_WRITTEN;
}
