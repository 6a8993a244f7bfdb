/*
 * Maps a JEDEC id to a size exponent, taking it from the table when the id is listed and from the
 * id's low byte otherwise. sizeKb turns the exponent into kilobytes, accepting exponents from 10
 * to 32.
 */
#include "TvxFlashIdentity.h"

namespace {

struct IdentityRow {
  uint32_t jedecId;
  uint32_t sizeExponent;
};

// Chips whose capacity code says 2 MB but of which the module uses 1 MB are
// listed with exponent 20.
constexpr IdentityRow TVX_FLASH_TABLE[] = {
    {0x1F4508, 20}, {0x1F6501, 18}, {0x1F8501, 20}, {0x202013, 19}, {0x202014, 20},
    {0x202015, 20}, {0x207114, 20}, {0x207115, 20}, {0x20BB15, 20}, {0xC22014, 20},
    {0xC22314, 20}, {0xC22815, 21}, {0xEF4014, 20},
};

constexpr uint32_t TVX_MIN_EXPONENT = 10;
constexpr uint32_t TVX_MAX_EXPONENT = 32;

}  // namespace

TvxFlashIdentity TvxFlashIdentity::fromJedecId(uint32_t a_jedecId) {
  for (const IdentityRow &row : TVX_FLASH_TABLE)
    if (row.jedecId == a_jedecId) return TvxFlashIdentity(a_jedecId, row.sizeExponent);
  // Example: an unlisted id whose low byte is 0x16 gives exponent 22, which is 4096 KB.
  return TvxFlashIdentity(a_jedecId, a_jedecId & 0xFF);
}

uint32_t TvxFlashIdentity::sizeKb() const {
  if (m_sizeExponent < TVX_MIN_EXPONENT || m_sizeExponent > TVX_MAX_EXPONENT) return 0;
  // The shift is done in 64 bits because exponent 32 would overflow a 32-bit shift; 2^32 / 1024 =
  // 4194304 KB still fits in uint32_t.
  return static_cast<uint32_t>((uint64_t{1} << m_sizeExponent) / 1024);
}
