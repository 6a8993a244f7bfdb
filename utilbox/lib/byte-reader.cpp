#include "byte-reader.h"

#include <cstring>

byte_reader reader_of(const uint8_t *data, size_t len) { return byte_reader{data, len, 0}; }

size_t reader_left(const byte_reader *r) { return r->len - r->pos; }

bool reader_get_bytes(byte_reader *r, size_t length, const uint8_t **out) {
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

bool reader_sub(const byte_reader *r, size_t offset, size_t length, byte_reader *out) {
  if (offset > r->len || length > r->len - offset) return false;
  *out = reader_of(r->data + offset, length);
  return true;
}

bool reader_get_u8(byte_reader *r, uint8_t *out) {
  const uint8_t *b = nullptr;
  if (!reader_get_bytes(r, 1, &b)) return false;
  *out = b[0];
  return true;
}

bool reader_get_be16(byte_reader *r, uint16_t *out) {
  const uint8_t *b = nullptr;
  if (!reader_get_bytes(r, 2, &b)) return false;
  *out = uint16_t(b[0] << 8 | b[1]);
  return true;
}

bool reader_get_be32(byte_reader *r, uint32_t *out) {
  const uint8_t *b = nullptr;
  if (!reader_get_bytes(r, 4, &b)) return false;
  *out = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  return true;
}

bool reader_get_le16(byte_reader *r, uint16_t *out) {
  const uint8_t *b = nullptr;
  if (!reader_get_bytes(r, 2, &b)) return false;
  *out = uint16_t(b[1] << 8 | b[0]);
  return true;
}

bool reader_get_le32(byte_reader *r, uint32_t *out) {
  const uint8_t *b = nullptr;
  if (!reader_get_bytes(r, 4, &b)) return false;
  *out = uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0];
  return true;
}

bool reader_get_le64(byte_reader *r, uint64_t *out) {
  const uint8_t *b = nullptr;
  if (!reader_get_bytes(r, 8, &b)) return false;
  uint64_t value = 0;
  for (size_t i = 8; i-- > 0;) value = value << 8 | b[i];
  *out = value;
  return true;
}

bool reader_get_ne16(byte_reader *r, uint16_t *out) {
  const uint8_t *b = nullptr;
  if (!reader_get_bytes(r, 2, &b)) return false;
  std::memcpy(out, b, 2);
  return true;
}

bool reader_get_ne32(byte_reader *r, uint32_t *out) {
  const uint8_t *b = nullptr;
  if (!reader_get_bytes(r, 4, &b)) return false;
  std::memcpy(out, b, 4);
  return true;
}
