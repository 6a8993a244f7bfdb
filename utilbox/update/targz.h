// Gzip-compressed tar firmware (targz): the archive holds "FWHW_FILE",
// whose text names the product, and the firmware entry whose name contains
// that product name. The product name is the revision.
//
// The archive is never held in memory: it is inflated in pieces (zlib, gzip
// wrapper: its CRC-32 and length trailer are checked), member after member
// as gzip -d takes them (zero bytes after the last member are padding, any
// other trailing byte refuses the file), and its tar headers
// are read as they come, up to TARGZ_MAX_ARCHIVE inflated bytes. Only the
// firmware entry is kept, and only when its data is asked for: it must fit
// the largest firmware bank ("firmware", "firmware1", "firmware2" in
// "/proc/mtd"; TARGZ_MAX_ARCHIVE where none is listed).
#pragma once

#include "image.h"

inline constexpr size_t TARGZ_MAX_ARCHIVE = size_t(256) << 20;

// The known product names, tried in order.
extern const char *const TARGZ_PRODUCTS[];
extern const size_t TARGZ_PRODUCT_COUNT;

extern const format_handler TARGZ_HANDLER;
