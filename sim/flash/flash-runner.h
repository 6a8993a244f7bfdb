// End-to-end runs of the built utilbox on emulated flash partitions: a shell
// script runs in a private mount namespace with tmpfs over "/tmp", "/dev" and
// "/sys/class", the test's folder at "/srv" and the flash shim preloaded
// (FLASH_SHIM_DIR=/srv). "$UTILBOX" names the built program; "/srv/bin" comes
// first in PATH for stand-in tools.
#pragma once

#include <string>

#include "child.h"

inline constexpr const char FLASH_RUNNER_DIR[] = "/srv";

// A partition `name` as mtd<number>: its "/proc/mtd" line is appended to the
// folder's listing, its image filled with `fill` bytes.
void flash_partition(const temp_dir &dir, int number, const char *name, unsigned type, unsigned size,
                     unsigned erase_size, unsigned write_size = 1, char fill = '\xff');
// Runs the script; a failed namespace set-up exits 99 with the reason.
child_result flash_run(const temp_dir &dir, const std::string &script);
