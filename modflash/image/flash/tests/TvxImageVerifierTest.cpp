#include "TvxImageVerifier.h"
#include "TvxLookup3.h"
#include "TvxMemoryDataProvider.h"
#include "TvxTestImages.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

uint32_t hashText(const char *a_text, uint32_t a_initial) {
  return TvxLookup3::hashLittle(reinterpret_cast<const uint8_t *>(a_text), std::strlen(a_text),
                                a_initial);
}

TEST(TvxLookup3Test, PublishedTestValues) {
  EXPECT_EQ(hashText("", 0), 0xDEADBEEFu);
  EXPECT_EQ(hashText("", 0xDEADBEEF), 0xBD5B7DDEu);
  EXPECT_EQ(hashText("Four score and seven years ago", 0), 0x17770551u);
  EXPECT_EQ(hashText("Four score and seven years ago", 1), 0xCD628161u);
}

// Fed in pieces of every size, the hash equals the one-shot hash; it is
// complete only with exactly the announced length and refuses more.
TEST(TvxLookup3Test, PiecesGiveTheOneShotHash) {
  std::vector<uint8_t> bytes(61);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 5);
  for (size_t length : {1u, 11u, 12u, 13u, 24u, 25u, 61u}) {
    const uint32_t expected = TvxLookup3::hashLittle(bytes.data(), length, 0x19E48AEA);
    for (size_t piece = 1; piece <= length; ++piece) {
      TvxLookup3 hash(static_cast<uint32_t>(length), 0x19E48AEA);
      for (size_t at = 0; at < length; at += piece) {
        EXPECT_FALSE(hash.complete());
        ASSERT_TRUE(hash.update(bytes.data() + at, std::min(piece, length - at)));
      }
      EXPECT_TRUE(hash.complete());
      EXPECT_EQ(hash.value(), expected) << length << " in pieces of " << piece;
      EXPECT_FALSE(hash.update(bytes.data(), 1));
    }
  }
  // Zero bytes: the initial state.
  EXPECT_EQ(TvxLookup3(0, 0x19E48AEA).value(), 0x19E48AEAu + 0xDEADBEEFu);
}

TEST(TvxImageVerifierTest, PowerModulo) {
  EXPECT_EQ(TvxImageVerifier::powerModulo(4, 13, 497), 445u);
  // Products near 2^64 stay exact.
  EXPECT_EQ(TvxImageVerifier::powerModulo(0xFFFFFFFF, 65537, 4294967291u), 125874846u);
  EXPECT_EQ(TvxImageVerifier::powerModulo(3, 5, 0), 243u);  // modulus 0: no reduction
  EXPECT_EQ(TvxImageVerifier::powerModulo(7, 0, 5), 1u);
}

bool verify(const std::vector<uint8_t> &a_image, uint32_t a_row, int a_column,
            size_t *a_consumed = nullptr) {
  TvxMemoryDataProvider provider(a_image);
  uint32_t signature = 0;
  const bool ok = TvxImageVerifier(a_row, a_column).verify(provider, signature);
  if (a_consumed != nullptr) *a_consumed = provider.position();
  return ok;
}

TEST(TvxImageVerifierTest, SignedImagesVerifyWithTheirKeyOnly) {
  for (uint32_t row = 0; row < 2; ++row) {
    for (int column = 0; column < 4; ++column) {
      std::vector<uint8_t> image = tvxMakeSignedImage({5, 64, 3}, row, column);
      EXPECT_TRUE(verify(image, row, column)) << row << "," << column;
      EXPECT_FALSE(verify(image, row, (column + 1) % 4)) << row << "," << column;
    }
  }
  // D = 0: only the signature over the initial state is checked.
  EXPECT_TRUE(verify(tvxMakeSignedImage({}), 0, 0));
}

TEST(TvxImageVerifierTest, DamagedOrMalformedImagesFail) {
  const std::vector<uint8_t> good = tvxMakeSignedImage({5, 16});
  // A record with L = 5 consumes 6 body bytes: the whole image is read.
  size_t consumed = 0;
  ASSERT_TRUE(verify(good, 0, 0, &consumed));
  EXPECT_EQ(consumed, good.size());
  EXPECT_EQ(good.size(), 16u + 8 + 6 + 8 + 16 + 4);

  std::vector<uint8_t> flipped = good;
  flipped[30] ^= 0x40;
  EXPECT_FALSE(verify(flipped, 0, 0));

  std::vector<uint8_t> shortD = good;  // records add up to more than D
  shortD[8] -= 4;
  EXPECT_FALSE(verify(shortD, 0, 0));

  std::vector<uint8_t> huge = good;  // L above 16 MB
  huge[16 + 4 + 3] = 0x02;
  EXPECT_FALSE(verify(huge, 0, 0));

  for (size_t cut : {size_t{0}, size_t{10}, size_t{20}, good.size() - 1}) {
    std::vector<uint8_t> truncated(good.begin(), good.begin() + static_cast<long>(cut));
    EXPECT_FALSE(verify(truncated, 0, 0)) << cut;
  }
}

// Product variant 0 has no key column; hardware variant 255 no key row.
TEST(TvxImageVerifierTest, VariantsWithoutAKeyFailCleanly) {
  const std::vector<uint8_t> image = tvxMakeSignedImage({8});
  EXPECT_FALSE(verify(image, 0, -1));
  EXPECT_FALSE(verify(image, 255, 0));
  EXPECT_FALSE(verify(image, 2, 0));
  STvxPublicKey key{};
  EXPECT_FALSE(TvxImageVerifier::publicKey(0, 4, key));
  EXPECT_TRUE(TvxImageVerifier::publicKey(1, 3, key));
}

}  // namespace
