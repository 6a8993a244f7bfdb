// The image check of `update -c`, `update -i` and of every upgrade: the
// file verifies, its type is kernel, multi or filesystem, the data that the
// upgrade writes is there, and its revision contains the running board's
// revision (the first 32 bytes of "/etc/board", or of "/usr/lib/board" on
// older systems, cut at the first non-printable byte). The upgrade writes
// the data that the check took, so a check cannot pass an image that the
// write then refuses.
#pragma once

#include "image.h"

inline constexpr int CHECK_INVALID = 0;
inline constexpr int CHECK_MISMATCH = -1;

inline constexpr const char *BOARD_FILES[] = {"/etc/board", "/usr/lib/board"};

// The data an upgrade writes: a tar image's kernel and root file system
// (into UBI volumes), a UBI image whole, and the kernel of every other
// format (into the raw bank).
struct update_parts {
  image_data kernel, rootfs, whole;
};

// Every board-independent check: the image type when the image verifies,
// its type is one that is installed and its parts (into `parts` when given)
// are there; CHECK_INVALID otherwise. Starts a new list of reasons
// (update-log.h).
int update_image_usable(const image_file &file, const format_handler *handler, update_parts *parts);

// The image type when the image is usable and fits the board, CHECK_MISMATCH
// when usable but for another board, CHECK_INVALID when not usable. `boards`
// (two paths) defaults to BOARD_FILES.
int update_check_image(const image_file &file, const format_handler *handler,
                       const char *const *boards = BOARD_FILES, update_parts *parts = nullptr);

// The running revision; false (logged) when no board file is readable.
bool update_running_revision(const char *const *boards, std::string *out);
