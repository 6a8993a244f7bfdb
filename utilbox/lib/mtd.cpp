// MTD partition lookup by name.
#include "mtd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// "/proc/mtd" holds one short line per partition; a device has a few dozen.
constexpr size_t MTD_LISTING_MAX = 64 * 1024;

// The partition number of one listing line when its quoted name is `name`.
int mtd_line_match(const char *line, size_t length, const char *name) {
  std::string text(line, length);
  int number = -1;
  int consumed = 0;
  if (std::sscanf(text.c_str(), "mtd%d: %*x %*x \"%n", &number, &consumed) < 1 || consumed == 0)
    return -1;
  const char *quoted = text.c_str() + consumed;
  const char *end = std::strchr(quoted, '"');
  if (!end || number < 0) return -1;
  size_t name_length = std::strlen(name);
  if (static_cast<size_t>(end - quoted) != name_length) return -1;
  return std::memcmp(quoted, name, name_length) == 0 ? number : -1;
}

}  // namespace

int mtd_find_in_listing(const char *listing, size_t length, const char *name) {
  const char *end = listing + length;
  const char *line = static_cast<const char *>(std::memchr(listing, '\n', length));
  if (!line) return -1;  // the title line alone
  for (++line; line < end;) {
    const char *next = static_cast<const char *>(std::memchr(line, '\n', end - line));
    size_t line_length = (next ? next : end) - line;
    int number = mtd_line_match(line, line_length, name);
    if (number >= 0) return number;
    if (!next) break;
    line = next + 1;
  }
  return -1;
}

int mtd_find_by_name(const char *name) {
  int fd = open("/proc/mtd", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  std::string listing;
  char buffer[4096];
  ssize_t got;
  while (listing.size() < MTD_LISTING_MAX && (got = read(fd, buffer, sizeof buffer)) > 0)
    listing.append(buffer, static_cast<size_t>(got));
  close(fd);
  return mtd_find_in_listing(listing.data(), listing.size(), name);
}
