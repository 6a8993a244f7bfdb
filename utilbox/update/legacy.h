// U-Boot legacy images: a 64-byte big-endian header followed by the data.
//
//   0  magic 0x27051956     4  header CRC-32 (over the 64 bytes, this field 0)
//   8  time stamp          12  data size
//  16  load address        20  entry point
//  24  data CRC-32         28  OS, 29 architecture, 30 image type, 31 compression
//  32  image name (32 bytes, NUL-padded)
#pragma once

#include "image.h"

inline constexpr uint32_t LEGACY_MAGIC = 0x27051956;
inline constexpr size_t LEGACY_HEADER_SIZE = 64;

enum legacy_result {
  LEGACY_VALID = 0,
  LEGACY_TOO_SMALL,       // no header, or the data size runs past the end
  LEGACY_HEADER_CORRUPT,  // magic or header CRC
  LEGACY_DATA_CORRUPT,    // data CRC
};

// Checks an image of `length` bytes (a whole file, a tar entry, a volume).
legacy_result legacy_check(const uint8_t *data, size_t length);
// True when the bytes start with the legacy magic.
bool legacy_has_magic(const uint8_t *data, size_t length);

extern const format_handler LEGACY_HANDLER;
