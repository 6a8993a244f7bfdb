/*
 * Verifies a firmware image while streaming it in order from a provider. verify parses the header,
 * and hashRecords feeds the section records into a piecewise lookup3 hash. The trailing word S is
 * then read and checked against that hash, using the key chosen by the constructor's row and
 * column.
 */
#include "TvxImageVerifier.h"

#include "TvxDataProvider.h"
#include "TvxFwImageHeader.h"
#include "TvxLog.h"
#include "TvxLookup3.h"

#include <vector>

namespace {

// Indexed [hardware row][product column]; lookups go through publicKey, which bounds-checks both
// indices.
constexpr STvxPublicKey TVX_PUBLIC_KEYS[TvxImageVerifier::TVX_KEY_ROWS]
                                       [TvxImageVerifier::TVX_KEY_COLUMNS] =
#include TVX_PUBLIC_KEY_TABLE
    ;

constexpr size_t TVX_RECORD_HEADER_SIZE = 8;
// Record bodies are read and hashed in pieces of this size, so even a 16 MB body never needs one
// buffer.
constexpr size_t TVX_READ_PIECE = 4096;

uint32_t littleEndianWord(const uint8_t *a_bytes) {
  return uint32_t{a_bytes[0]} | (uint32_t{a_bytes[1]} << 8) | (uint32_t{a_bytes[2]} << 16) |
         (uint32_t{a_bytes[3]} << 24);
}

}  // namespace

// Once reduced below a 32-bit modulus, every product stays under 2^64. Example, 3^5 mod 7: bit 1
// makes result 3 and base 2, bit 0 squares base to 4, bit 1 gives 12 mod 7 = 5.
uint64_t TvxImageVerifier::powerModulo(uint64_t a_base, uint32_t a_exponent, uint32_t a_modulus) {
  auto reduce = [a_modulus](uint64_t a_value) { return a_modulus != 0 ? a_value % a_modulus : a_value; };
  uint64_t result = reduce(1);
  uint64_t base = reduce(a_base);
  for (uint32_t exponent = a_exponent; exponent != 0; exponent >>= 1) {
    if (exponent & 1) result = reduce(result * base);
    base = reduce(base * base);
  }
  return result;
}

bool TvxImageVerifier::publicKey(uint32_t a_row, int a_column, STvxPublicKey &a_key) {
  // The row is unsigned, so only its upper bound needs checking; the column may be -1 for product
  // variant 0.
  if (a_row >= static_cast<uint32_t>(TVX_KEY_ROWS) || a_column < 0 || a_column >= TVX_KEY_COLUMNS)
    return false;
  a_key = TVX_PUBLIC_KEYS[a_row][a_column];
  return true;
}

bool TvxImageVerifier::hashRecords(TvxDataProvider &a_provider, uint32_t a_dataSize,
                                   uint32_t &a_hash) {
  // The total D is announced up front because lookup3 mixes the length into its starting state.
  TvxLookup3 hash(a_dataSize, TVX_HASH_INITIAL_VALUE);
  std::vector<uint8_t> piece(TVX_READ_PIECE);
  uint32_t remaining = a_dataSize;
  // A provider that goes bad before D bytes are consumed ends the loop early, and the completeness
  // check below reports the shortfall.
  for (int index = 0; a_provider.good() && remaining != 0; ++index) {
    uint8_t record[TVX_RECORD_HEADER_SIZE];
    if (a_provider.read(record, sizeof record) != sizeof record) {
      TVX_LOG_ERROR("Insufficient provider for section header");
      return false;
    }
    const uint32_t length = littleEndianWord(record + 4);
    if (length % 4 != 0)
      TVX_LOG_DEBUG("SECTION[%d]: size:%08u R(%u)", index, length, length % 4);
    else
      TVX_LOG_DEBUG("SECTION[%d]: size:%08u", index, length);
    if (length > TVX_MAX_RECORD_BODY) {
      TVX_LOG_ERROR("Section exceeds maximum allowable %u", TVX_MAX_RECORD_BODY);
      return false;
    }
    // For example, L = 6 is stored as 8 body bytes and L = 5 as 6.
    const uint32_t body = length + length % 4;
    // Records that run past D never make the hash complete.
    if (TVX_RECORD_HEADER_SIZE + body > remaining) {
      TVX_LOG_ERROR("Hash is not complete");
      return false;
    }
    hash.update(record, sizeof record);
    for (uint32_t left = body; left != 0;) {
      const size_t count = left < piece.size() ? left : piece.size();
      if (a_provider.read(piece.data(), count) != count) {
        TVX_LOG_ERROR("Failed to read %u bytes into section from provider", body);
        return false;
      }
      hash.update(piece.data(), count);
      left -= static_cast<uint32_t>(count);
    }
    remaining -= static_cast<uint32_t>(TVX_RECORD_HEADER_SIZE + body);
  }
  if (!hash.complete()) {
    TVX_LOG_ERROR("Hash is not complete");
    return false;
  }
  a_hash = hash.value();
  return true;
}

bool TvxImageVerifier::verify(TvxDataProvider &a_provider, uint32_t &a_signature) {
  TvxFwImageHeader header;
  if (!header.deserialize(a_provider)) {
    TVX_LOG_ERROR("Failed to parse image header from provider");
    return false;
  }
  TVX_LOG_DEBUG("HEADER: size:%08u", header.headerSize());
  TVX_LOG_DEBUG("  SIG:          0x%08X", header.signature());
  TVX_LOG_DEBUG("  BOOT_CONTROL: 0x%08X", header.bootControl());
  TVX_LOG_DEBUG("  SIZE:         %08u (bytes)", header.getDataSize());
  TVX_LOG_DEBUG("  ADDR:         0x%08X", header.startAddress());

  uint32_t hash = 0;
  // hashRecords leaves the provider just past the D record bytes, where S follows.
  if (!hashRecords(a_provider, header.getDataSize(), hash)) return false;

  uint8_t signature[4];
  if (a_provider.read(signature, sizeof signature) != sizeof signature) {
    TVX_LOG_ERROR("Unable to read image signature");
    return false;
  }
  // Set before the key lookup, so the caller gets S even when verification fails afterwards.
  a_signature = littleEndianWord(signature);
  TVX_LOG_DEBUG("  SIGNATURE: 0x%08X", a_signature);

  STvxPublicKey key{};
  if (!publicKey(m_row, m_column, key)) {
    TVX_LOG_ERROR("No public key for hardware variant %u, product variant %d", m_row,
                  m_column + 1);
    return false;
  }
  TVX_LOG_DEBUG("Access public key [%u][%d]: (mod %u, exp %u)", m_row, m_column, key.modulus,
                key.exponent);
  // powerModulo's result is already reduced, so the hash is reduced the same way; with n = 0
  // neither side is.
  const uint64_t expected = key.modulus != 0 ? hash % key.modulus : hash;
  if (powerModulo(a_signature, key.exponent, key.modulus) != expected) {
    TVX_LOG_ERROR("Image signature 0x%08X does not match", a_signature);
    return false;
  }
  return true;
}
