// Digests of firmware data: CRC-32 (zlib) and SHA-1 and SHA-256 (OpenSSL's
// EVP interface, from libcrypto loaded at the first SHA digest of a process;
// a libcrypto that cannot be loaded ends the run with a fatal error).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum digest_algo : int { DIGEST_CRC32 = 0, DIGEST_SHA1 = 1, DIGEST_SHA256 = 2 };

inline constexpr size_t DIGEST_MAX = 32;

// "crc32", "sha1" or "sha256"; -1 for any other name.
int digest_algo_from_name(const char *name);
// 4, 20 or 32 bytes.
size_t digest_size(int algo);
// The digest of `length` bytes into `out` (DIGEST_MAX bytes); CRC-32 as 4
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
