// A JSON document written to its file whole: readers see the old file or the
// new one, never a part, and writers of the same file never share a
// temporary file.
#pragma once

#include <jansson.h>

enum json_file_result {
  JSON_FILE_WRITTEN = 0,
  JSON_FILE_NO_TEMPORARY,  // the temporary file could not be made
  JSON_FILE_NOT_WRITTEN,   // writing or renaming it failed; it is removed
};

// Writes `doc` pretty-printed (4 spaces, members in order, a final line end)
// to a temporary file "<path>.XXXXXX" of mode 0644 beside `path` and renames
// it to `path`. On failure errno tells why and `path` is left as it was.
json_file_result json_file_write(const char *path, const json_t *doc);
