/*
 * Converts text between UTF-8 and UTF-16LE by passing a whole buffer through one iconv call. Both
 * public functions share the helper and leave their output argument untouched when conversion
 * fails.
 */
#include "TvxUtf16.h"

#include <iconv.h>

namespace {

// Converts a whole buffer; false on an invalid or incomplete sequence.
bool convert(const char *a_to, const char *a_from, const char *a_in, size_t a_count,
             std::string &a_out) {
  iconv_t converter = iconv_open(a_to, a_from);
  if (converter == reinterpret_cast<iconv_t>(-1)) return false;
  // Twice the input suffices in both directions: one UTF-8 byte needs at most two UTF-16LE bytes,
  // and two UTF-16LE bytes need at most three UTF-8 bytes. For example, "A" becomes two bytes in
  // an 18-byte buffer.
  std::string out(a_count * 2 + 16, '\0');
  char *in = const_cast<char *>(a_in);
  size_t inLeft = a_count;
  char *outPtr = out.data();
  size_t outLeft = out.size();
  size_t result = iconv(converter, &in, &inLeft, &outPtr, &outLeft);
  iconv_close(converter);
  if (result == static_cast<size_t>(-1) || inLeft != 0) return false;
  out.resize(out.size() - outLeft);
  a_out = std::move(out);
  return true;
}

}  // namespace

bool tvxUtf16LeToUtf8(const uint8_t *a_bytes, size_t a_count, std::string &a_text) {
  // UTF-16 units are two bytes, so an odd count is refused without calling iconv.
  if (a_count % 2 != 0) return false;
  return convert("UTF-8", "UTF-16LE", reinterpret_cast<const char *>(a_bytes), a_count, a_text);
}

bool tvxUtf8ToUtf16Le(const std::string &a_text, std::vector<uint8_t> &a_bytes) {
  std::string out;
  if (!convert("UTF-16LE", "UTF-8", a_text.data(), a_text.size(), out)) return false;
  a_bytes.assign(out.begin(), out.end());
  return true;
}
