// A range of the module's main flash.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

struct STvxFlashRange {
  uint32_t address = 0;
  uint32_t length = 0;

  uint64_t end() const { return uint64_t{address} + length; }
  bool operator==(const STvxFlashRange &) const = default;
};

// The rescue file of the bytes of a_range kept across an erase, in the
// current directory: "modflash-rescue-0x<address>-0x<length>.bin".
inline std::string tvxRescueFileName(const STvxFlashRange &a_range) {
  char name[64];
  std::snprintf(name, sizeof name, "modflash-rescue-0x%08X-0x%X.bin", a_range.address, a_range.length);
  return name;
}
