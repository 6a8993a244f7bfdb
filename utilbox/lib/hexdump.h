// Hex dumps to standard output.
#pragma once

#include <cstddef>

// Flags: low 8 bits bytes per row (0: 16, above 32: 32); 0x2000/0x4000/0x8000
// units of 1/2/4 bytes; 0x1000 adds the characters between "|". Offsets are
// printed from `base`. Other unit combinations are fatal.
inline constexpr unsigned HEXDUMP_ASCII = 0x1000;
inline constexpr unsigned HEXDUMP_UNIT1 = 0x2000;
inline constexpr unsigned HEXDUMP_UNIT2 = 0x4000;
inline constexpr unsigned HEXDUMP_UNIT4 = 0x8000;
void hexdump_print(const void *data, size_t length, unsigned flags, unsigned long base = 0);
