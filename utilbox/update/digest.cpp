#include "digest.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <cstring>

namespace {

const char *const ALGO_NAMES[] = {"crc32", "sha1", "sha256"};

// zlib takes at most 4 GiB minus one per call.
uint32_t crc32_of(const uint8_t *data, size_t length) {
  uLong crc = crc32(0, nullptr, 0);
  while (length > 0) {
    uInt piece = length > 0x40000000 ? 0x40000000 : uInt(length);
    crc = crc32(crc, data, piece);
    data += piece;
    length -= piece;
  }
  return uint32_t(crc);
}

}  // namespace

int digest_algo_from_name(const char *name) {
  for (int i = 0; i < 3; i++)
    if (std::strcmp(name, ALGO_NAMES[i]) == 0) return i;
  return -1;
}

size_t digest_size(int algo) {
  switch (algo) {
    case DIGEST_CRC32: return 4;
    case DIGEST_SHA1: return 20;
    case DIGEST_SHA256: return 32;
    default: return 0;
  }
}

bool digest_compute(int algo, const uint8_t *data, size_t length, uint8_t *out) {
  if (algo == DIGEST_CRC32) {
    uint32_t crc = crc32_of(data, length);
    for (int i = 0; i < 4; i++) out[i] = uint8_t(crc >> (24 - 8 * i));
    return true;
  }
  const EVP_MD *md = algo == DIGEST_SHA1 ? EVP_sha1() : algo == DIGEST_SHA256 ? EVP_sha256() : nullptr;
  unsigned size = 0;
  return md && EVP_Digest(data, length, out, &size, md, nullptr) == 1 && size == digest_size(algo);
}

struct sha1_stream {
  EVP_MD_CTX *ctx;
};

sha1_stream *sha1_begin(void) {
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  if (!ctx) return nullptr;
  if (EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx);
    return nullptr;
  }
  return new sha1_stream{ctx};
}

bool sha1_update(sha1_stream *stream, const uint8_t *data, size_t length) {
  return EVP_DigestUpdate(stream->ctx, data, length) == 1;
}

bool sha1_finish(sha1_stream *stream, uint8_t *out) {
  unsigned size = 0;
  bool done = EVP_DigestFinal_ex(stream->ctx, out, &size) == 1 && size == 20;
  sha1_free(stream);
  return done;
}

void sha1_free(sha1_stream *stream) {
  if (!stream) return;
  EVP_MD_CTX_free(stream->ctx);
  delete stream;
}

std::string digest_hex(const uint8_t *digest, size_t length) {
  static const char DIGITS[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < length; i++) {
    text += DIGITS[digest[i] >> 4];
    text += DIGITS[digest[i] & 15];
  }
  return text;
}

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

bool digest_from_hex(const char *text, size_t text_length, uint8_t *out, size_t length) {
  if (text_length < 2 * length) return false;
  for (size_t i = 0; i < length; i++) {
    int high = hex_value(text[2 * i]), low = hex_value(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    out[i] = uint8_t(high << 4 | low);
  }
  return true;
}
