/*
 * Appends bytes at the end of a frame's buffer, with len as the write position. The typed writers
 * split numbers into big-endian bytes and all pass through frame_put's bound check; frame_set_u16
 * later patches a field reserved earlier by an append.
 */
#include "frame.h"

#include <cstring>

#include "logging.h"

void frame_init(frame *f) { f->len = 0; }

void frame_put(frame *f, const void *bytes, size_t length) {
  // Written as a subtraction so that len + length cannot wrap; len never exceeds FRAME_MAX.
  if (length > FRAME_MAX - f->len) fatal("packet length exceeeds max:%zd.", FRAME_MAX);
  if (length > 0) std::memcpy(f->data + f->len, bytes, length);
  f->len += length;
}

void frame_put_u8(frame *f, uint8_t value) { frame_put(f, &value, 1); }

void frame_put_u16(frame *f, uint16_t value) {
  const uint8_t bytes[2] = {uint8_t(value >> 8), uint8_t(value)};
  frame_put(f, bytes, sizeof bytes);
}

void frame_put_u32(frame *f, uint32_t value) {
  const uint8_t bytes[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8),
                            uint8_t(value)};
  frame_put(f, bytes, sizeof bytes);
}

void frame_set_u16(frame *f, size_t offset, uint16_t value) {
  if (offset > f->len || f->len - offset < 2) fatal("packet length exceeeds max:%zd.", f->len);
  f->data[offset] = uint8_t(value >> 8);
  f->data[offset + 1] = uint8_t(value);
}

void frame_check_value(size_t length, size_t max) {
  if (length > max) fatal("invalid value length: %zd", length);
}
