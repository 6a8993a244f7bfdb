// The TLV lists that LLDP, CDP and MNDP carry, read through the bounds-checked
// byte reader (byte-reader.h). Numbers are big-endian.
//
// The three TLV headers:
//   LLDP  16 bits: type in the high 7 bits, value length in the low 9 bits
//   CDP   type (2 bytes), length (2 bytes) counting the 4-byte header too
//   MNDP  type (2 bytes), value length (2 bytes)
#pragma once

#include "byte-reader.h"

enum tlv_format { TLV_LLDP, TLV_CDP, TLV_MNDP };

struct tlv {
  unsigned type;
  byte_reader value;  // exactly the value bytes
};

enum tlv_next_result {
  TLV_OK = 0,
  TLV_END_OF_DATA = 1,  // no bytes left
  TLV_CUT = -1,         // a header cut short, or a value past the end
};

// Reads the next TLV header and value.
tlv_next_result tlv_next(byte_reader *r, tlv_format format, tlv *out);
