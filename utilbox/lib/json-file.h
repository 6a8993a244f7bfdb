// A JSON document written to its file whole: readers see the old file or the
// new one, never a part, and writers of the same file never share a
// temporary file.
#pragma once

#include <jansson.h>

#include <cstdint>

#include "whole-file.h"

using json_file_result = whole_file_result;
constexpr json_file_result JSON_FILE_WRITTEN = WHOLE_FILE_WRITTEN;
constexpr json_file_result JSON_FILE_NO_TEMPORARY = WHOLE_FILE_NO_TEMPORARY;
constexpr json_file_result JSON_FILE_NOT_WRITTEN = WHOLE_FILE_NOT_WRITTEN;

// Writes `doc` pretty-printed (4 spaces, members in order, a final line end)
// to `path` through whole_file_write(): a new file gets mode 0644 (readers
// are other programs of the bridge), one that exists keeps its mode and owner.
// On failure errno tells why and `path` is left as it was.
// Numbers made by json_file_unsigned() are written as unsigned decimals.
json_file_result json_file_write(const char *path, const json_t *doc);

// A JSON number for an unsigned 64-bit count (a kernel or switch counter).
// jansson's integers are signed; a count of 2^63 or more is held as a string
// of a NUL byte and the decimal digits, which json_file_write() writes as the
// bare number. No other string of a written document may begin with NUL
// (outside text never holds one: json-text.h). nullptr only when out of
// memory.
json_t *json_file_unsigned(uint64_t value);
