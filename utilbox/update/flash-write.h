// Writing a checked firmware image into the target bank through the
// firmware's tools, each write closed by a read-back (readback.h):
//
//   raw    the kernel data piped into `/sbin/mtd write - "firmware<N>"`
//          ("firmware" in single boot)
//   ubivol the kernel and root file-system data of a tar image, each piped
//          into "ubiupdatevol" for the volumes "kernel" and "rootfs" of the
//          UBI device on the partition "ubi<N>" ("ubi"); a failed volume
//          update is tried once more after detaching and re-attaching
//   ubi    a whole UBI image piped into "ubiformat" on the partition
//          "ubi<N>" ("ubi"), after detaching the UBI device on it; read back
//          by attaching it and comparing both volumes
//
// Bank 0 is the single-boot bank. Only the target bank's partitions are
// touched. Each function logs its failure and returns false.
#pragma once

#include <string>

#include "image.h"

bool flash_write_raw(int target, const image_data &kernel);
bool flash_write_ubi_volumes(int target, const image_data &kernel, const image_data &rootfs);
bool flash_write_ubi_image(int target, const image_file &file, const image_data &image);

// The partition name of a bank: "<base><target>", or "<base>" for bank 0.
std::string flash_partition_name(const char *base, int target);
