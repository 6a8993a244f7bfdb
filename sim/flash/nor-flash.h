// NOR flash partitions in process, for the tests of the flash stores and as
// the device that a power-cut proof reads each cut state with.
//
// NOR semantics: erasing sets a whole erase block to 0xFF; programming only
// clears bits (the stored byte becomes old AND new). The block form stands
// for "/dev/mtdblock<N>": a write into an erase block reads the block,
// erases it and programs it back with the new bytes merged in, at once (the
// page cache and the order of its write-back are modelled by the flash shim
// and the cut replay, flash-cuts.h). The character form stands for
// "/dev/mtd<N>": writes program, erases erase.
#pragma once

#include <cstdint>
#include <vector>

#include "mtd.h"

struct nor_flash : flash_dev {
  std::vector<uint8_t> bytes;
  uint64_t erases = 0, programs = 0, writes = 0;
};

// A fresh flash of `size` bytes in erase blocks of `erase_size`, all erased.
// Close it through flash_dev_close (or delete it).
nor_flash *nor_flash_new(uint64_t size, uint32_t erase_size);
nor_flash *nor_flash_new_char(uint64_t size, uint32_t erase_size);
