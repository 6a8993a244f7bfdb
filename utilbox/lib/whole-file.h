// An output file replaced whole: readers see the old file or the new one,
// never a part, and a failed write leaves the old one as it was.
#pragma once

#include <sys/types.h>

#include <string>

enum whole_file_result {
  WHOLE_FILE_WRITTEN = 0,
  WHOLE_FILE_NO_TEMPORARY,  // the temporary file could not be made
  WHOLE_FILE_NOT_WRITTEN,   // writing or renaming it failed; it is removed
};

// Writes `text` to a temporary file "<path>.XXXXXX" beside `path` (its own,
// so writers of the same file never share one) and renames it to `path`.
// A file that exists keeps its mode and owner; a new one gets `new_mode`.
// With `durable` the data reach the medium before the rename.
// A symbolic link at `path` is refused (ELOOP): these programs run as root and
// write fixed names in shared folders, where a link may be anyone's. A path
// that names no regular file (a device, a FIFO, /dev/stdout) is written in
// place, as a stream. On failure errno tells why and `path` is as it was.
whole_file_result whole_file_write(const char *path, const std::string &text, mode_t new_mode, bool durable);
