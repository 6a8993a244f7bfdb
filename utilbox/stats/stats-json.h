// JSON pieces shared by the groups of `stats`: members that never fail
// quietly, MAC address texts, and the whole-file write that readers never see
// half done.
#pragma once

#include <jansson.h>

#include <cstddef>
#include <cstdint>

// Sets `key` of `object` to `value` (reference taken); out of memory is fatal.
// Keys may be outside text (interface names): bytes that are not UTF-8 read
// as json-text.h tells.
void stats_set(json_t *object, const char *key, json_t *value);
// Appends `value` (reference taken) to `array`; out of memory is fatal.
void stats_append(json_t *array, json_t *value);
// A new object or array; out of memory is fatal.
json_t *stats_object(void);
json_t *stats_array(void);

// "AA:BB:..." upper-case hex bytes separated by colons ("" for no bytes).
void stats_mac_text(const uint8_t *bytes, size_t length, char *out, size_t size);

// Writes `doc` pretty-printed (4 spaces) to a temporary file "<path>.XXXXXX"
// beside `path` and renames it into place. A temporary file that cannot be
// made is fatal ("mkstemp() failed"), as is a missing document ("missing dump
// args"); a failed write or rename is told on standard error ("stats: cannot
// write <path>: <reason>") and leaves the old file alone.
// Returns true when the new file is in place.
bool stats_write_json(const char *path, json_t *doc);
