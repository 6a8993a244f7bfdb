// The configuration store on NAND flash: the UBI volume "config" of the UBI
// device attached to the store's MTD partition, attached and formatted
// (ubinize, ubiformat) when missing. Each written logical erase block (LEB)
// is replaced atomically with a LEB change request, so a power cut leaves
// the old or the new block.
#pragma once

#include "mtd.h"

// The volume as a flash_dev, or nullptr (the reason is logged).
flash_dev *ubivol_open(int mtd_number);
