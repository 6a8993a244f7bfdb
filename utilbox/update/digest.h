// Digests of firmware data: CRC-32 (zlib), CRC-16-CCITT (polynomial 0x1021,
// start 0, as U-Boot's "crc16-ccitt"), and MD5, SHA-1, SHA-256, SHA-384 and
// SHA-512 (OpenSSL's EVP interface, from libcrypto loaded at the first such
// digest of a process; a libcrypto that cannot be loaded ends the run with a
// fatal error). These are the hashes that mkimage puts into FIT images.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum digest_algo : int {
  DIGEST_CRC32 = 0,
  DIGEST_SHA1 = 1,
  DIGEST_SHA256 = 2,
  DIGEST_CRC16_CCITT = 3,
  DIGEST_MD5 = 4,
  DIGEST_SHA384 = 5,
  DIGEST_SHA512 = 6,
};

inline constexpr size_t DIGEST_MAX = 64;

// "crc32", "sha1", "sha256", "crc16-ccitt", "md5", "sha384" or "sha512"; -1
// for any other name.
int digest_algo_from_name(const char *name);
// 4, 20, 32, 2, 16, 48 or 64 bytes.
size_t digest_size(int algo);
// The digest of `length` bytes into `out` (DIGEST_MAX bytes); the CRCs as
// big-endian bytes. False when the digest cannot be computed.
bool digest_compute(int algo, const uint8_t *data, size_t length, uint8_t *out);

// A SHA-1 computed over pieces.
struct sha1_stream;
sha1_stream *sha1_begin(void);
bool sha1_update(sha1_stream *stream, const uint8_t *data, size_t length);
// Writes 20 bytes and frees the stream; false when the digest failed.
bool sha1_finish(sha1_stream *stream, uint8_t *out);
void sha1_free(sha1_stream *stream);

// Lower-case hexadecimal of a digest, for messages.
std::string digest_hex(const uint8_t *digest, size_t length);
// Parses 2 * `length` hexadecimal digits (either case); false when fewer.
bool digest_from_hex(const char *text, size_t text_length, uint8_t *out, size_t length);
