// Gzip-compressed tar firmware (targz): the archive holds "FWHW_FILE",
// whose text names the product, and the firmware entry whose name contains
// that product name. The product name is the revision.
//
// The archive is decompressed in memory (zlib, gzip wrapper: its CRC-32 and
// length trailer are checked), up to TARGZ_MAX_ARCHIVE bytes.
#pragma once

#include "image.h"

inline constexpr size_t TARGZ_MAX_ARCHIVE = size_t(256) << 20;

// The known product names, tried in order.
extern const char *const TARGZ_PRODUCTS[];
extern const size_t TARGZ_PRODUCT_COUNT;

// Decompresses a whole gzip file; false (logged) when it is damaged, ends
// early, carries bytes after its end, or grows past `limit`.
bool targz_inflate(const uint8_t *data, size_t length, size_t limit, std::vector<uint8_t> *out);

extern const format_handler TARGZ_HANDLER;
