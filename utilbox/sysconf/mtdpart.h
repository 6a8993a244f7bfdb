// Back-end selection of the configuration store: the MTD partition named
// "config" in "/proc/mtd"; NAND flash (MEMGETINFO type 4 or 8) holds the
// store in a UBI volume, any other flash is written through
// "/dev/mtdblock<N>".
#pragma once

#include "mtd.h"

// The store's partition as a flash_dev, or nullptr (the reason is logged).
flash_dev *mtdpart_init(const char *name);
