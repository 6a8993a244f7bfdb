// A range of the module's main flash.
#pragma once

#include <cstdint>
#include <string>

struct STvxFlashRange {
  uint32_t address = 0;
  uint32_t length = 0;

  uint64_t end() const { return uint64_t{address} + length; }
  bool operator==(const STvxFlashRange &) const = default;
};
