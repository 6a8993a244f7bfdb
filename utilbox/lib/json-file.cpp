/*
 * Writes a JSON document whole and lets unsigned counts of 2^63 or more appear as plain numbers.
 * json_file_unsigned() hides such a count in a string of a NUL byte and its digits.
 * json_file_write() dumps the document and unsigned_counts_bare() turns each such string back into
 * its bare digits. The finished text then goes to whole_file_write().
 */
#include "json-file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// How jansson writes the string that begins a large unsigned count.
constexpr char UNSIGNED_MARK[] = "\"\\u0000";
// Twenty digits is the length of the largest count, 2^64-1 = 18446744073709551615.
constexpr size_t UNSIGNED_DIGITS_MAX = 20;

// The document's text with every large unsigned count as its bare digits.
std::string unsigned_counts_bare(std::string text) {
  const size_t mark_length = sizeof UNSIGNED_MARK - 1;
  for (size_t at = text.find(UNSIGNED_MARK); at != std::string::npos; at = text.find(UNSIGNED_MARK, at)) {
    size_t digits = at + mark_length, end = digits;
    while (end < text.size() && end - digits < UNSIGNED_DIGITS_MAX && text[end] >= '0' && text[end] <= '9') end++;
    // A mark not followed by 1 to 20 digits and a closing quote is left as it is, and the search
    // resumes just past the mark.
    if (end == digits || end == text.size() || text[end] != '"') {
      at = digits;
      continue;
    }
    text.replace(at, end + 1 - at, text, digits, end - digits);
  }
  return text;
}

}  // namespace

json_t *json_file_unsigned(uint64_t value) {
  // Counts up to 2^63-1 fit jansson's signed json_int_t and stay ordinary integers.
  if (value <= (uint64_t)INT64_MAX) return json_integer((json_int_t)value);
  std::string text(1, '\0');
  text += std::to_string(value);
  return json_stringn(text.data(), text.size());
}

json_file_result json_file_write(const char *path, const json_t *doc) {
  char *dumped = json_dumps(doc, JSON_INDENT(4) | JSON_PRESERVE_ORDER);
  if (dumped == nullptr) {
    errno = ENOMEM;
    return JSON_FILE_NOT_WRITTEN;
  }
  std::string text = unsigned_counts_bare(dumped) + "\n";
  std::free(dumped);
  return whole_file_write(path, text, 0644, false);
}
