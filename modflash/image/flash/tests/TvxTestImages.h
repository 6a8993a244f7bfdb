// Firmware images signed with the repository's test keys (keys/), for the
// tests of the verifier and of the programs that flash images.
#pragma once

#include "TvxImageVerifier.h"
#include "TvxLookup3.h"

#include <cstdint>
#include <vector>

// Private exponents of the test key table, same rows and columns.
inline constexpr uint32_t TVX_TEST_PRIVATE_EXPONENTS[2][4] = {
    {1321036265u, 2149920145u, 1243276473u, 380426689u},
    {1530335873u, 1589416673u, 865519361u, 934157873u},
};

inline void tvxPutWord(std::vector<uint8_t> &a_out, uint32_t a_word) {
  for (int i = 0; i < 4; ++i) a_out.push_back(static_cast<uint8_t>(a_word >> (8 * i)));
}

// An image of records with the given body sizes (each body padded by
// L mod 4 bytes), bytes from a counter, signed for key [row][column].
inline std::vector<uint8_t> tvxMakeSignedImage(const std::vector<uint32_t> &a_bodySizes,
                                               uint32_t a_row = 0, int a_column = 0) {
  std::vector<uint8_t> records;
  uint8_t counter = 0;
  for (uint32_t length : a_bodySizes) {
    tvxPutWord(records, 0x1000u + length);
    tvxPutWord(records, length);
    for (uint32_t i = 0; i < length + length % 4; ++i) records.push_back(counter += 7);
  }
  std::vector<uint8_t> image;
  tvxPutWord(image, 11);
  tvxPutWord(image, 0x5);
  tvxPutWord(image, static_cast<uint32_t>(records.size()));
  tvxPutWord(image, 0x00100000);
  image.insert(image.end(), records.begin(), records.end());
  STvxPublicKey key{};
  TvxImageVerifier::publicKey(a_row, a_column, key);
  const uint32_t hash =
      TvxLookup3::hashLittle(records.data(), records.size(), TvxImageVerifier::TVX_HASH_INITIAL_VALUE);
  const uint32_t signature = static_cast<uint32_t>(TvxImageVerifier::powerModulo(
      hash % key.modulus, TVX_TEST_PRIVATE_EXPONENTS[a_row][a_column], key.modulus));
  tvxPutWord(image, signature);
  return image;
}
