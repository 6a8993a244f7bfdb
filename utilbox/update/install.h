// The upgrade of a checked firmware file (everything after -i and -c):
//
//   1. check the image: invalid is fatal, another board's image is fatal
//      unless forced (or already in the RAM root);
//   2. find the target: in the RAM root the single bank 0; otherwise,
//      detached from a non-serial terminal (unless -w), the bank that is not
//      running, or, on a single-boot system, the hand-over to the RAM root;
//   3. announce "started" on the event feed, take "/tmp/update.lock", start
//      the pre-upgrade hooks (-u);
//   4. write and read back (flash-write.h);
//   5. switch banks (dual boot, unless -w), reset the configuration (-r);
//   6. announce "success" and reboot (unless -w).
// Any failure after the target is known announces "failed" and leaves the
// banks as they were; the exit status is then 1.
#pragma once

#include "image.h"
#include "update.h"

inline constexpr const char *UPDATE_LOCK_PATH = "/tmp/update.lock";
inline constexpr const char *UPDATE_EVENT = "firmware-update";
inline constexpr const char *UPDATE_HOOKS_DIR = "/usr/lib/hooks";
inline constexpr const char *UPDATE_SYSCONF = "/usr/sbin/sysconf";

// `file` is unmapped when the run ends here (hand-over, reboot).
int update_install(const update_options &options, bool in_ramroot, image_file *file,
                   const format_handler *handler);
