#include "tlv-reader.h"

tlv_reader tlv_reader_of(const uint8_t *data, size_t len) { return tlv_reader{data, len, 0}; }

size_t tlv_left(const tlv_reader *r) { return r->len - r->pos; }

bool tlv_get_bytes(tlv_reader *r, size_t length, const uint8_t **out) {
  if (length > tlv_left(r)) return false;
  *out = r->data + r->pos;
  r->pos += length;
  return true;
}

bool tlv_get_reader(tlv_reader *r, size_t length, tlv_reader *out) {
  const uint8_t *bytes = nullptr;
  if (!tlv_get_bytes(r, length, &bytes)) return false;
  *out = tlv_reader_of(bytes, length);
  return true;
}

bool tlv_get_u8(tlv_reader *r, uint8_t *out) {
  const uint8_t *b = nullptr;
  if (!tlv_get_bytes(r, 1, &b)) return false;
  *out = b[0];
  return true;
}

bool tlv_get_u16(tlv_reader *r, uint16_t *out) {
  const uint8_t *b = nullptr;
  if (!tlv_get_bytes(r, 2, &b)) return false;
  *out = uint16_t(b[0] << 8 | b[1]);
  return true;
}

bool tlv_get_u32(tlv_reader *r, uint32_t *out) {
  const uint8_t *b = nullptr;
  if (!tlv_get_bytes(r, 4, &b)) return false;
  *out = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  return true;
}

tlv_next_result tlv_next(tlv_reader *r, tlv_format format, tlv *out) {
  if (tlv_left(r) == 0) return TLV_END_OF_DATA;
  size_t start = r->pos;
  uint16_t first = 0, length = 0;
  if (format == TLV_LLDP) {
    if (!tlv_get_u16(r, &first)) return TLV_CUT;
    out->type = first >> 9;
    length = first & 0x1FF;
  } else {
    if (!tlv_get_u16(r, &first) || !tlv_get_u16(r, &length)) {
      r->pos = start;
      return TLV_CUT;
    }
    out->type = first;
    if (format == TLV_CDP) {
      if (length < 4) {
        r->pos = start;
        return TLV_CUT;
      }
      length = uint16_t(length - 4);
    }
  }
  if (!tlv_get_reader(r, length, &out->value)) {
    r->pos = start;
    return TLV_CUT;
  }
  return TLV_OK;
}
