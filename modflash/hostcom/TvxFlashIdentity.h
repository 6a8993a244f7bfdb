// SPI NOR flash chips the boot loader agent recognises by their 24-bit JEDEC
// identification (manufacturer, memory type, capacity code).
#pragma once

#include <cstdint>

class TvxFlashIdentity {
public:
  TvxFlashIdentity(uint32_t a_jedecId, uint32_t a_sizeExponent)
      : m_jedecId(a_jedecId), m_sizeExponent(a_sizeExponent) {}
  virtual ~TvxFlashIdentity() = default;

  // The chip's identity: from the table, else the capacity code (the id's
  // low byte) read as the size exponent.
  static TvxFlashIdentity fromJedecId(uint32_t a_jedecId);

  uint32_t jedecId() const { return m_jedecId; }
  // Flash size = 2 ^ exponent bytes.
  uint32_t sizeExponent() const { return m_sizeExponent; }
  // Size in KB; 0 when the exponent gives no plausible size (below 1 KB or
  // above 4 GB, as an absent chip answering 0xFFFFFF would).
  uint32_t sizeKb() const;

private:
  uint32_t m_jedecId;
  uint32_t m_sizeExponent;
};
