#include "json-file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// How jansson writes the string that begins a large unsigned count.
constexpr char UNSIGNED_MARK[] = "\"\\u0000";
constexpr size_t UNSIGNED_DIGITS_MAX = 20;

// The document's text with every large unsigned count as its bare digits.
std::string unsigned_counts_bare(std::string text) {
  const size_t mark_length = sizeof UNSIGNED_MARK - 1;
  for (size_t at = text.find(UNSIGNED_MARK); at != std::string::npos; at = text.find(UNSIGNED_MARK, at)) {
    size_t digits = at + mark_length, end = digits;
    while (end < text.size() && end - digits < UNSIGNED_DIGITS_MAX && text[end] >= '0' && text[end] <= '9') end++;
    if (end == digits || end == text.size() || text[end] != '"') {
      at = digits;
      continue;
    }
    text.replace(at, end + 1 - at, text, digits, end - digits);
  }
  return text;
}

bool write_all(int fd, const std::string &text) {
  for (size_t done = 0; done < text.size();) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;
    if (n <= 0) return false;
    done += (size_t)n;
  }
  return true;
}

}  // namespace

json_t *json_file_unsigned(uint64_t value) {
  if (value <= (uint64_t)INT64_MAX) return json_integer((json_int_t)value);
  std::string text(1, '\0');
  text += std::to_string(value);
  return json_stringn(text.data(), text.size());
}

json_file_result json_file_write(const char *path, const json_t *doc) {
  std::string temporary = std::string(path) + ".XXXXXX";
  int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return JSON_FILE_NO_TEMPORARY;
  char *dumped = json_dumps(doc, JSON_INDENT(4) | JSON_PRESERVE_ORDER);
  // Readers are other programs of the bridge.
  bool ok = dumped != nullptr && fchmod(fd, 0644) == 0 && write_all(fd, unsigned_counts_bare(dumped) + "\n");
  if (dumped == nullptr) errno = ENOMEM;
  int error = errno;
  std::free(dumped);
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
