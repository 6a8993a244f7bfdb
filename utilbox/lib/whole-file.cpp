/*
 * Replaces a file whole by writing a temporary beside it and renaming that over it, or streams
 * into a target that is no regular file. whole_file_write sorts the path with lstat: a non-regular
 * file, or a link to one, goes to write_in_place; any other link is refused. Both paths keep the
 * errno of the first failure across close and unlink.
 */
#include "whole-file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

bool write_all(int fd, const std::string &text) {
  // write may take only part of the text, so this loops until all of it is written and retries
  // after EINTR.
  for (size_t done = 0; done < text.size();) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write makes no progress; EIO gives the caller an errno to read.
    if (n == 0) errno = EIO;
    if (n <= 0) return false;
    done += (size_t)n;
  }
  return true;
}

// Into a device, a FIFO or a pipe behind /dev/stdout, as a stream.
whole_file_result write_in_place(const char *path, const std::string &text) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return WHOLE_FILE_NOT_WRITTEN;
  bool ok = write_all(fd, text);
  // Saved so that close cannot replace the write's errno; close's own error counts only when
  // writing succeeded.
  int error = errno;
  if (close(fd) != 0 && ok) return WHOLE_FILE_NOT_WRITTEN;
  errno = error;
  return ok ? WHOLE_FILE_WRITTEN : WHOLE_FILE_NOT_WRITTEN;
}

}  // namespace

whole_file_result whole_file_write(const char *path, const std::string &text, mode_t new_mode, bool durable) {
  struct stat link_info, info;
  bool exists = lstat(path, &link_info) == 0;
  if (exists && S_ISLNK(link_info.st_mode)) {
    // A dangling link fails stat, and a link to a regular file fails the test; both fall through
    // to ELOOP.
    if (stat(path, &info) == 0 && !S_ISREG(info.st_mode)) return write_in_place(path, text);
    errno = ELOOP;
    return WHOLE_FILE_NOT_WRITTEN;
  }
  if (exists && !S_ISREG(link_info.st_mode)) return write_in_place(path, text);

  std::string temporary = std::string(path) + ".XXXXXX";
  // mkostemp rewrites the "XXXXXX" inside temporary's buffer, so its c_str() later names the
  // created file.
  int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return WHOLE_FILE_NO_TEMPORARY;
  // The owner first: a change of owner clears the set-id bits of the mode.
  bool ok = (!exists || fchown(fd, link_info.st_uid, link_info.st_gid) == 0) &&
            fchmod(fd, exists ? link_info.st_mode & 07777 : new_mode) == 0 && write_all(fd, text) &&
            (!durable || fsync(fd) == 0);
  int error = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && rename(temporary.c_str(), path) != 0) {
    ok = false;
    error = errno;
  }
  if (ok) return WHOLE_FILE_WRITTEN;
  // Any failure after creating the temporary removes it; since rename did not happen, `path` is
  // untouched.
  unlink(temporary.c_str());
  errno = error;
  return WHOLE_FILE_NOT_WRITTEN;
}
