#include "json-file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

json_file_result json_file_write(const char *path, const json_t *doc) {
  std::string temporary = std::string(path) + ".XXXXXX";
  int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return JSON_FILE_NO_TEMPORARY;
  // Readers are other programs of the bridge.
  bool ok = fchmod(fd, 0644) == 0 && json_dumpfd(doc, fd, JSON_INDENT(4) | JSON_PRESERVE_ORDER) == 0 &&
            write(fd, "\n", 1) == 1;
  int error = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && rename(temporary.c_str(), path) != 0) {
    ok = false;
    error = errno;
  }
  if (ok) return JSON_FILE_WRITTEN;
  unlink(temporary.c_str());
  errno = error;
  return JSON_FILE_NOT_WRITTEN;
}
