// Header of a firmware image.
//
// Firmware image format (every word an unsigned 32-bit little-endian value):
//   offset 0       signature, 11 for a valid firmware header
//   offset 4       boot control
//   offset 8       data size D: bytes of section records after the header
//   offset 12      start address
//   offset 16      D bytes of section records
//   offset 16 + D  image signature S (4 bytes)
// A section record is an 8-byte record header whose second word is the body
// size L (the first word is not interpreted), then L + (L mod 4) body bytes;
// L is at most 0x1000000. The records fill exactly D bytes. The firmware
// section of the flash holds such an image from its start.
#pragma once

#include "TvxImageHeader.h"

class TvxFwImageHeader : public TvxImageHeader {
public:
  static constexpr uint32_t TVX_FW_SIGNATURE = 11;
  static constexpr size_t TVX_FW_HEADER_WORDS = 4;
  static constexpr uint32_t TVX_FW_HEADER_SIZE = 16;
  static constexpr uint32_t TVX_FW_TRAILER_SIZE = 4;

  TvxFwImageHeader() : TvxImageHeader(TVX_FW_HEADER_WORDS) {}

  uint32_t getDataSize() const override { return word(2); }
  void setDataSize(uint32_t a_size) override { setWord(2, a_size); }
  uint32_t headerSize() const override { return TVX_FW_HEADER_SIZE; }
  bool isValid() const override { return word(0) == TVX_FW_SIGNATURE; }
  void print() const override;
  uint32_t trailerSize() const override { return TVX_FW_TRAILER_SIZE; }

  uint32_t signature() const { return word(0); }
  uint32_t bootControl() const { return word(1); }
  uint32_t startAddress() const { return word(3); }
};
