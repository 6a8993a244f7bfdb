// MTD flash partitions: finding a partition by name in "/proc/mtd" and the
// character-device requests that the flash stores and the volume drivers share.
#pragma once

#include <cstddef>

// The number N of the partition called `name` in a "/proc/mtd" listing of
// `length` bytes: the title line is skipped, and each further line reads
// `mtd<N>: <size> <erasesize> "<name>"`. -1 when no line names it.
int mtd_find_in_listing(const char *listing, size_t length, const char *name);

// The same over the kernel's "/proc/mtd". -1 when it is missing or holds no
// such partition.
int mtd_find_by_name(const char *name);
