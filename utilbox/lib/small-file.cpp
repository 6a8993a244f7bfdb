/*
 * Reads a whole small file into the caller's buffer, retrying interrupted reads; small_file_text
 * keeps one byte of the bound back for its closing NUL.
 */
#include "small-file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

ssize_t small_file_read(const char *path, void *buf, size_t size) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char *bytes = static_cast<char *>(buf);
  size_t total = 0;
  while (total < size) {
    ssize_t got = read(fd, bytes + total, size - total);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      int error = errno;
      close(fd);
      errno = error;
      return -1;
    }
    if (got == 0) break;
    total += size_t(got);
  }
  close(fd);
  return ssize_t(total);
}

ssize_t small_file_text(const char *path, char *buf, size_t size) {
  if (size == 0) return 0;
  ssize_t length = small_file_read(path, buf, size - 1);
  // A failed read gives -1, so the NUL lands at index 0 and the text is empty.
  buf[length < 0 ? 0 : length] = '\0';
  return length;
}
