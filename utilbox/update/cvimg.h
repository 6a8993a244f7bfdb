// cvimg images: a 16-byte header, the payload, and a 134-byte revision block.
//
//   0  "cs6c"   4  start address   8  burn address   12  length (big-endian)
//  16  `length` bytes whose big-endian 16-bit words sum to 0 modulo 65536
//      (the last word is the checksum)
//  end - 134  revision block: magic 0xFACEFEED, a 16-bit checksum word, and
//             the revision text (128 bytes, NUL-padded); the 16-bit words of
//             the whole block sum to 0
//
// The data written to flash is the file without its revision block.
#pragma once

#include "image.h"

inline constexpr uint32_t CVIMG_REVISION_MAGIC = 0xFACEFEED;
inline constexpr size_t CVIMG_HEADER_SIZE = 16;
inline constexpr size_t CVIMG_REVISION_SIZE = 134;
inline constexpr size_t CVIMG_REVISION_TEXT = 128;

// The 16-bit sum of the big-endian words of `length` bytes (an odd last
// byte counts as the high byte of a word).
uint16_t cvimg_word_sum(const uint8_t *data, size_t length);

extern const format_handler CVIMG_HANDLER;
