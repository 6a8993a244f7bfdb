// Opaque bytes; the binary image is the value itself. Text form: "R" and two
// upper-case hexadecimal digits per byte.
#pragma once

#include "TvxPdbValue.h"

class TvxRawValue : public TvxPdbValue {
public:
  TvxRawValue() = default;
  // Adopts a buffer of a_size bytes.
  TvxRawValue(std::unique_ptr<uint8_t[]> a_bytes, uint32_t a_size) {
    setBuffer(std::move(a_bytes), a_size);
  }

  void accept(TvxPdbValueVisitor &a_visitor, void *a_first, void *a_second) override;
  uint32_t type() const override { return TVX_VALUE_RAW; }
  std::string toText() const override;
  // Only the raw value's own length fits.
  bool encode(uint32_t a_width) override { return a_width == m_size; }
  bool decode(const uint8_t *a_bytes, uint32_t a_length) override;
};
