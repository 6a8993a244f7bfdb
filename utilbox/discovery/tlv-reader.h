// Bounds-checked reader of received frames and of the TLV lists that LLDP,
// CDP and MNDP carry. A reader covers a byte range and a read position; every
// read checks the bytes left first and fails without moving when they are too
// few, so a parser built on it never reads past what it was given. Numbers are
// read big-endian.
//
// The three TLV headers:
//   LLDP  16 bits: type in the high 7 bits, value length in the low 9 bits
//   CDP   type (2 bytes), length (2 bytes) counting the 4-byte header too
//   MNDP  type (2 bytes), value length (2 bytes)
#pragma once

#include <cstddef>
#include <cstdint>

struct tlv_reader {
  const uint8_t *data;
  size_t len;
  size_t pos;
};

tlv_reader tlv_reader_of(const uint8_t *data, size_t len);
size_t tlv_left(const tlv_reader *r);
bool tlv_get_u8(tlv_reader *r, uint8_t *out);
bool tlv_get_u16(tlv_reader *r, uint16_t *out);
bool tlv_get_u32(tlv_reader *r, uint32_t *out);
// Points `out` at the next `length` bytes and moves past them.
bool tlv_get_bytes(tlv_reader *r, size_t length, const uint8_t **out);
// A reader over the next `length` bytes; moves past them.
bool tlv_get_reader(tlv_reader *r, size_t length, tlv_reader *out);

enum tlv_format { TLV_LLDP, TLV_CDP, TLV_MNDP };

struct tlv {
  unsigned type;
  tlv_reader value;  // exactly the value bytes
};

enum tlv_next_result {
  TLV_OK = 0,
  TLV_END_OF_DATA = 1,  // no bytes left
  TLV_CUT = -1,         // a header cut short, or a value past the end
};

// Reads the next TLV header and value.
tlv_next_result tlv_next(tlv_reader *r, tlv_format format, tlv *out);
