// Tar archives as firmware containers (the tar and targz formats).
//
// An archive is a row of 512-byte blocks. A block with "ustar" at offset 257
// is a header: the name at offset 0 (100 bytes), the size as octal text at
// offset 124 (12 bytes), the header checksum as octal text at offset 148 (8
// bytes: the sum of the header's bytes with this field read as blanks), the
// type flag at offset 156 and, in the POSIX form ("ustar" NUL at 257), a
// name prefix at offset 345 (155 bytes) that the name continues with a "/".
// The header's data starts at the next block; the next header follows the
// data rounded up to 512 bytes. Blocks without "ustar" (the zero blocks at
// the end) are stepped over.
//
// Some headers describe the entries after them instead of being entries:
// GNU tar's long name ('L', the next entry's name) and long link name ('K'),
// and the pax extended headers of the POSIX form ('x' for the next entry,
// 'g' for every later one), whose "path" and "size" records replace the
// entry's name and size. They are read as tar reads them and never taken
// for entries themselves (their names, such as "./PaxHeaders/kernel", would
// otherwise match). Only regular files are entries that a name finds.
//
// A tar firmware holds a kernel entry (name containing "kernel": a legacy
// or FIT image), a root file-system entry (name containing "root") and a
// "CONTROL" entry with the lines "BOARD=<revision>" and
// "ROOTFS_SHA256=<64 hexadecimal digits>".
#pragma once

#include <string>

#include "image.h"

enum tar_result { TAR_FOUND = 0, TAR_MISSING, TAR_BROKEN };

struct tar_entry {
  const uint8_t *data;
  size_t length;
};

// The first regular file whose name contains `part` (nullptr: walks every
// header and reports TAR_MISSING or TAR_BROKEN). TAR_BROKEN when a header
// on the way has a wrong checksum, a size past the end of the archive or
// malformed pax records.
tar_result tar_find(const uint8_t *archive, size_t length, const char *part, tar_entry *out);

// Offset 257 of a block holds "ustar".
bool tar_is_header(const uint8_t *block, size_t length);

inline constexpr size_t TAR_BLOCK = 512;
// The largest data of a header that describes later entries.
inline constexpr size_t TAR_META_MAX = size_t(1) << 20;

// What a walk over the headers carries from one header to the next.
struct tar_walk {
  std::string long_name;  // 'L': the next entry's name
  std::string next_path, global_path;
  bool next_has_size = false, global_has_size = false;
  uint64_t next_size = 0, global_size = 0;
  char meta = 0;  // the type of the header whose data tar_walk_meta takes
};

enum tar_header_kind {
  TAR_HEADER_NONE,    // no "ustar": a block to step over
  TAR_HEADER_ENTRY,   // an entry: its name, size and whether it is a file
  TAR_HEADER_META,    // a header for later entries: its data goes to tar_walk_meta
  TAR_HEADER_BROKEN,  // a wrong checksum, or a size that is not octal or past `limit`
};

struct tar_header {
  std::string name;
  uint64_t size = 0;
  bool regular = false;
};

// Reads one TAR_BLOCK block. `limit` bounds the size; a header for later
// entries may hold at most TAR_META_MAX bytes.
tar_header_kind tar_walk_header(tar_walk *walk, const uint8_t *block, uint64_t limit, tar_header *out);
// Takes the data of the TAR_HEADER_META header just read; false when its
// records are malformed.
bool tar_walk_meta(tar_walk *walk, const uint8_t *data, size_t length);

extern const format_handler TAR_HANDLER;
