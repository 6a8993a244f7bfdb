// The image check of `update -c` and of every upgrade: the file verifies,
// its type is kernel, multi or filesystem, and its revision contains the
// running board's revision (the first 32 bytes of "/etc/board", or of
// "/usr/lib/board" on older systems, cut at the first non-printable byte).
#pragma once

#include "image.h"

inline constexpr int CHECK_INVALID = 0;
inline constexpr int CHECK_MISMATCH = -1;

inline constexpr const char *BOARD_FILES[] = {"/etc/board", "/usr/lib/board"};

// The image type when the image is valid and fits the board, CHECK_MISMATCH
// when valid but for another board, CHECK_INVALID when invalid. `boards`
// (two paths) defaults to BOARD_FILES.
int update_check_image(const image_file &file, const format_handler *handler,
                       const char *const *boards = BOARD_FILES);

// The running revision; false (logged) when no board file is readable.
bool update_running_revision(const char *const *boards, std::string *out);
