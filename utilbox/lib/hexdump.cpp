// Hex dumps: rows of 1-, 2- or 4-byte units on standard output.
#include "hexdump.h"

#include <cstdio>
#include <cstring>

#include "logging.h"

namespace {

constexpr unsigned UNIT_BITS = HEXDUMP_UNIT1 | HEXDUMP_UNIT2 | HEXDUMP_UNIT4;

size_t unit_size(unsigned flags) {
  switch (flags & UNIT_BITS) {
    case 0:
    case HEXDUMP_UNIT1:
      return 1;
    case HEXDUMP_UNIT2:
      return 2;
    case HEXDUMP_UNIT4:
      return 4;
    default:
      // The message keeps the name the function had on earlier releases.
      fatal("__hexdump(): invalid %0zX flags given", (size_t)flags);
  }
}

// One unit in host byte order; a unit cut by the end of the data is read
// from the bytes present, the rest zero.
void print_unit(const unsigned char *bytes, size_t available, size_t unit) {
  if (unit == 1) {
    std::printf("%02X ", bytes[0]);
  } else if (unit == 2) {
    uint16_t value = 0;
    std::memcpy(&value, bytes, available < 2 ? available : 2);
    std::printf("%04hX ", value);
  } else {
    uint32_t value = 0;
    std::memcpy(&value, bytes, available < 4 ? available : 4);
    std::printf("%08X ", value);
  }
}

}  // namespace

void hexdump_print(const void *data, size_t length, unsigned flags, unsigned long base) {
  size_t unit = unit_size(flags);
  size_t row = flags & 0xff;
  if (row == 0) row = 16;
  if (row > 32) row = 32;
  // A row holds whole units.
  row = row < unit ? unit : row - row % unit;
  const unsigned char *bytes = static_cast<const unsigned char *>(data);
  for (size_t offset = 0; offset < length; offset += row) {
    size_t count = length - offset < row ? length - offset : row;
    std::printf("%08lX: ", base + offset);
    for (size_t i = 0; i < row; i += unit) {
      if (i < count)
        print_unit(bytes + offset + i, count - i, unit);
      else
        std::printf("%*s", (int)(unit * 2 + 1), "");
    }
    if (flags & HEXDUMP_ASCII) {
      std::putchar('|');
      for (size_t i = 0; i < count; i++) {
        unsigned char c = bytes[offset + i];
        std::putchar((c >= 32 && c <= 126) ? c : '.');
      }
      std::putchar('|');
    }
    std::putchar('\n');
  }
}
