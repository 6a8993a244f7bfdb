// Format detection of firmware files, first match wins: shorter than 500
// bytes: invalid; U-Boot legacy magic; "ustar" at 257: tar; gzip magic:
// targz; a device tree header: fit-squashfs when a squashfs superblock
// follows the tree, else fit; "cs6c": cvimg; "UBI#": ubi; else invalid.
#pragma once

#include "image.h"

int update_detect_format(const image_file &file);
