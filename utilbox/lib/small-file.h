// Reading a small file whole: a sysfs or procfs attribute, a pid or boot bank
// file, a configuration file. The read is bounded by the caller's buffer; a
// longer file is cut at its end. Reads are repeated until the end of the file
// or the bound, so a file served in pieces still reads whole.
#pragma once

#include <sys/types.h>

#include <cstddef>

// Reads at most `size` bytes of the file into `buf`. Returns the count read,
// or -1 with errno set when the file cannot be opened or read.
ssize_t small_file_read(const char *path, void *buf, size_t size);

// As small_file_read, at most `size - 1` bytes, and ends the text with a NUL
// byte (also on failure, when `size` is not 0).
ssize_t small_file_text(const char *path, char *buf, size_t size);
