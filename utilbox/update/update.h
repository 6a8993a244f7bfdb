// The `update` applet: installs a firmware file. The file is mapped
// read-only once, its format detected and its handler found; -i prints the
// file's information, -c checks it against the running board; otherwise
// the upgrade writes it (install.h).
#pragma once

#include "image.h"

inline constexpr size_t UPDATE_PATH_SIZE = 128;
inline constexpr const char *UPDATE_DEFAULT_FILE = "/tmp/latest.bin";

struct update_options {
  bool check = false, info = false, force = false, reset = false;
  bool verbose = false, writeonly = false, utility = false;
  char file[UPDATE_PATH_SIZE] = {};
};

// Exit statuses of -c.
inline constexpr int UPDATE_CHECK_VALID = 0;
inline constexpr int UPDATE_CHECK_INVALID = 1;
inline constexpr int UPDATE_CHECK_INCOMPATIBLE = 2;

// Parses the command line. -1 when the run may go on, else the exit status
// (help or a usage error, the usage text printed).
int update_parse(int argc, char **argv, update_options *options);

// -i: prints "revision=...", "format=.../...", "type=..." on standard error
// and returns 0; any failure is fatal.
int update_info(const image_file &file, int format, const format_handler *handler);
// -c: prints "valid", "incompatible" or "invalid" and returns the status.
int update_check(const image_file &file, const format_handler *handler, bool force);
