/*
 * Splits one TLV off a byte_reader in LLDP, CDP or MNDP layout; a cut value, or a cut CDP or MNDP
 * header, puts the reader back at the TLV's start.
 */
#include "tlv-reader.h"

tlv_next_result tlv_next(byte_reader *r, tlv_format format, tlv *out) {
  if (reader_left(r) == 0) return TLV_END_OF_DATA;
  size_t start = r->pos;
  uint16_t first = 0, length = 0;
  if (format == TLV_LLDP) {
    if (!reader_get_be16(r, &first)) return TLV_CUT;
    // Header 0x0207 gives type 0x0207 >> 9 = 1 and length 0x0207 & 0x1FF = 7.
    out->type = first >> 9;
    length = first & 0x1FF;
  } else {
    if (!reader_get_be16(r, &first) || !reader_get_be16(r, &length)) {
      r->pos = start;
      return TLV_CUT;
    }
    out->type = first;
    if (format == TLV_CDP) {
      // A CDP length under 4 cannot cover even its own header.
      if (length < 4) {
        r->pos = start;
        return TLV_CUT;
      }
      length = uint16_t(length - 4);
    }
  }
  if (!reader_get_reader(r, length, &out->value)) {
    r->pos = start;
    return TLV_CUT;
  }
  return TLV_OK;
}
