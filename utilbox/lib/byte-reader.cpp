/*
 * Reads a borrowed byte range through a cursor of data, length and position. Each getter first
 * checks the bytes left; when too few remain it returns false and leaves the position as it was,
 * otherwise it moves past what it read. Sub-readers view part of the same buffer without copying,
 * and numbers are built byte by byte in big or little order, or copied as stored for native order.
 */
#include "byte-reader.h"

#include <cstring>

byte_reader reader_of(const uint8_t *data, size_t len) { return byte_reader{data, len, 0}; }

size_t reader_left(const byte_reader *r) { return r->len - r->pos; }

bool reader_get_bytes(byte_reader *r, size_t length, const uint8_t **out) {
  // Comparing against the bytes left, rather than forming pos + length, keeps a huge length from
  // wrapping around.
  if (length > reader_left(r)) return false;
  *out = r->data + r->pos;
  r->pos += length;
  return true;
}

bool reader_get_reader(byte_reader *r, size_t length, byte_reader *out) {
  const uint8_t *bytes = nullptr;
  if (!reader_get_bytes(r, length, &bytes)) return false;
  *out = reader_of(bytes, length);
  return true;
}

// Takes the text up to the next NUL and steps past that NUL; with no NUL, all the rest is taken.
// For the bytes a, b, NUL, c at position 0, the text is "ab" of length 2 and the position becomes
// 3.
bool reader_get_text(byte_reader *r, const char **text, size_t *length) {
  size_t left = reader_left(r);
  if (left == 0) return false;
  const uint8_t *start = r->data + r->pos;
  const void *nul = std::memchr(start, '\0', left);
  *text = reinterpret_cast<const char *>(start);
  *length = nul ? size_t(static_cast<const uint8_t *>(nul) - start) : left;
  r->pos += nul ? *length + 1 : left;
  return true;
}

bool reader_skip(byte_reader *r, size_t length) {
  const uint8_t *bytes = nullptr;
  return reader_get_bytes(r, length, &bytes);
}

void reader_skip_at_most(byte_reader *r, size_t length) {
  // Clamps to the bytes left, so the position never passes len.
  r->pos += length < reader_left(r) ? length : reader_left(r);
}

bool reader_sub(const byte_reader *r, size_t offset, size_t length, byte_reader *out) {
  // offset counts from the start of the range, not from pos; testing length against len - offset
  // avoids an overflowing sum.
  if (offset > r->len || length > r->len - offset) return false;
  *out = reader_of(r->data + offset, length);
  return true;
}

namespace {

enum class byte_order { big, little, native };

// Reads a number of sizeof(T) bytes in the given byte order.
template <typename T>
bool get_number(byte_reader *r, byte_order order, T *out) {
  const uint8_t *b = nullptr;
  if (!reader_get_bytes(r, sizeof(T), &b)) return false;
  if (order == byte_order::native) {
    std::memcpy(out, b, sizeof(T));
    return true;
  }
  T value = 0;
  for (size_t i = 0; i < sizeof(T); i++)
    value = T(value << 8 | b[order == byte_order::big ? i : sizeof(T) - 1 - i]);
  *out = value;
  return true;
}

}  // namespace

// A single byte has no order, so big order just takes it as it is.
bool reader_get_u8(byte_reader *r, uint8_t *out) { return get_number(r, byte_order::big, out); }
bool reader_get_be16(byte_reader *r, uint16_t *out) { return get_number(r, byte_order::big, out); }
bool reader_get_be32(byte_reader *r, uint32_t *out) { return get_number(r, byte_order::big, out); }
bool reader_get_be64(byte_reader *r, uint64_t *out) { return get_number(r, byte_order::big, out); }
bool reader_get_le16(byte_reader *r, uint16_t *out) { return get_number(r, byte_order::little, out); }
bool reader_get_le32(byte_reader *r, uint32_t *out) { return get_number(r, byte_order::little, out); }
bool reader_get_le64(byte_reader *r, uint64_t *out) { return get_number(r, byte_order::little, out); }
bool reader_get_ne16(byte_reader *r, uint16_t *out) { return get_number(r, byte_order::native, out); }
bool reader_get_ne32(byte_reader *r, uint32_t *out) { return get_number(r, byte_order::native, out); }
