// Signature check of a firmware image (format in TvxFwImageHeader.h).
//
// The hash is lookup3 hashlittle over the D bytes of section records with
// the initial value 0x19E48AEA. The image is authentic when S^e mod n equals
// hash mod n for the public key (n, e) of the module: the key table has a
// row per hardware variant (0, 1) and a column per product variant minus one
// (1 to 4). The table is part of the product build (TVX_PUBLIC_KEY_TABLE).
#pragma once

#include <cstdint>

class TvxDataProvider;

struct STvxPublicKey {
  uint32_t modulus;
  uint32_t exponent;
};

class TvxImageVerifier {
public:
  static constexpr int TVX_KEY_ROWS = 2;
  static constexpr int TVX_KEY_COLUMNS = 4;
  static constexpr uint32_t TVX_HASH_INITIAL_VALUE = 0x19E48AEA;
  static constexpr uint32_t TVX_MAX_RECORD_BODY = 0x1000000;

  // Column = product variant - 1 (so -1 for product variant 0, which has no
  // key and never verifies).
  TvxImageVerifier(uint32_t a_keyRow, int a_keyColumn) : m_row(a_keyRow), m_column(a_keyColumn) {}
  virtual ~TvxImageVerifier() = default;

  // Reads an image from the provider's position and checks its signature;
  // a_signature gets S when it was read. The provider is left where
  // reading stopped.
  bool verify(TvxDataProvider &a_provider, uint32_t &a_signature);

  // (a_base ^ a_exponent) mod a_modulus by square-and-multiply in 64-bit
  // arithmetic; a modulus of 0 means no reduction.
  static uint64_t powerModulo(uint64_t a_base, uint32_t a_exponent, uint32_t a_modulus);
  // The key of the build's table, false outside it.
  static bool publicKey(uint32_t a_row, int a_column, STvxPublicKey &a_key);

private:
  // Hashes the section records; false on a short or malformed record.
  bool hashRecords(TvxDataProvider &a_provider, uint32_t a_dataSize, uint32_t &a_hash);

  uint32_t m_row;
  int m_column;
};
