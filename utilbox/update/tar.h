// Tar archives as firmware containers (the tar and targz formats).
//
// An archive is a row of 512-byte blocks. A block with "ustar" at offset 257
// is an entry header: the name at offset 0 (100 bytes), the size as octal
// text at offset 124 (12 bytes), the header checksum as octal text at offset
// 148 (8 bytes: the sum of the header's bytes with this field read as
// blanks). The entry's data starts at the next block; the next header
// follows the data rounded up to 512 bytes. Blocks without "ustar" (the
// zero blocks at the end) are stepped over.
//
// A tar firmware holds a kernel entry (name containing "kernel": a legacy
// or FIT image), a root file-system entry (name containing "root") and a
// "CONTROL" entry with the lines "BOARD=<revision>" and
// "ROOTFS_SHA256=<64 hexadecimal digits>".
#pragma once

#include "image.h"

enum tar_result { TAR_FOUND = 0, TAR_MISSING, TAR_BROKEN };

struct tar_entry {
  const uint8_t *data;
  size_t length;
};

// The first entry whose name contains `part` (nullptr: walks every header
// and reports TAR_MISSING or TAR_BROKEN). TAR_BROKEN when a header on
// the way has a wrong checksum or a size past the end of the archive.
tar_result tar_find(const uint8_t *archive, size_t length, const char *part, tar_entry *out);

// Offset 257 of a block holds "ustar".
bool tar_is_header(const uint8_t *block, size_t length);

inline constexpr size_t TAR_BLOCK = 512;
enum tar_header_kind { TAR_HEADER_NONE, TAR_HEADER_OK, TAR_HEADER_BROKEN };
// One TAR_BLOCK block: no header (no "ustar"), or a header whose checksum
// matches and whose size (into `size`) is at most `limit`, or a broken one.
tar_header_kind tar_header_read(const uint8_t *block, uint64_t limit, uint64_t *size);
// The header's name (offset 0, at most 100 bytes) contains `part`.
bool tar_name_contains(const uint8_t *header, const char *part);

extern const format_handler TAR_HANDLER;
