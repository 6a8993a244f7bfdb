// Bounds-checked reader of outside bytes: received frames and netlink
// messages, uevents, board data records, firmware image headers. A reader
// covers a byte range and a read position; every read checks the bytes left
// first and fails without moving when they are too few, so a parser built on
// it never reads past what it was given. Numbers are read in the byte order
// that the read names: big-endian "be", little-endian "le", or "ne" for the
// CPU's own order (formats that a program on the device wrote from memory).
#pragma once

#include <cstddef>
#include <cstdint>

struct byte_reader {
  const uint8_t *data;
  size_t len;
  size_t pos;
};

byte_reader reader_of(const uint8_t *data, size_t len);
size_t reader_left(const byte_reader *r);
bool reader_get_u8(byte_reader *r, uint8_t *out);
bool reader_get_be16(byte_reader *r, uint16_t *out);
bool reader_get_be32(byte_reader *r, uint32_t *out);
bool reader_get_be64(byte_reader *r, uint64_t *out);
bool reader_get_le16(byte_reader *r, uint16_t *out);
bool reader_get_le32(byte_reader *r, uint32_t *out);
bool reader_get_le64(byte_reader *r, uint64_t *out);
bool reader_get_ne16(byte_reader *r, uint16_t *out);
bool reader_get_ne32(byte_reader *r, uint32_t *out);
// Points `out` at the next `length` bytes and moves past them.
bool reader_get_bytes(byte_reader *r, size_t length, const uint8_t **out);
// A reader over the next `length` bytes; moves past them.
bool reader_get_reader(byte_reader *r, size_t length, byte_reader *out);
// The text up to the next NUL byte or the end of the range, whichever comes
// first; moves past it and its NUL. False when no byte is left.
bool reader_get_text(byte_reader *r, const char **text, size_t *length);
// Moves past the next `length` bytes.
bool reader_skip(byte_reader *r, size_t length);
// Moves past the next `length` bytes, or to the end when fewer are left
// (padding that the last record of a range may go without).
void reader_skip_at_most(byte_reader *r, size_t length);
// A reader over `length` bytes from `offset` of the range; the position
// does not move. Fails when they do not all lie within the range.
bool reader_sub(const byte_reader *r, size_t offset, size_t length, byte_reader *out);
