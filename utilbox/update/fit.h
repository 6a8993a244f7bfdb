// U-Boot FIT images and FIT images with a squashfs root appended.
//
// A FIT is a flattened device tree (big-endian header: magic 0xD00DFEED,
// total size in word 1). Its root carries "description" (the revision) and
// "timestamp", and "/images" holds one node per sub-image with a "data"
// property, an optional "compression" ("none", "gzip", "bzip2", "lzma",
// "lzo") and child nodes "hash*" with "algo" (each hash that mkimage makes:
// "crc32", "crc16-ccitt", "md5", "sha1", "sha256", "sha384", "sha512") and
// "value" (the digest of the data; the CRCs as big-endian bytes).
//
// A fit-squashfs file continues after the tree's total size with a squashfs
// file system ("hsqs"; its 64-bit little-endian bytes-used count at offset
// 40). The
// FIT's "info" sub-image ties both together: more than 151 bytes, starting
// with the big-endian word 0xFEEDFACE, the revision text from byte 4, and the
// SHA-1 of the squashfs (its bytes-used count of bytes) at byte 132.
#pragma once

#include "image.h"

inline constexpr uint32_t INFO_MAGIC = 0xFEEDFACE;
inline constexpr size_t INFO_REVISION_AT = 4;
inline constexpr size_t INFO_SHA1_AT = 132;
inline constexpr size_t INFO_MIN_SIZE = 152;
inline constexpr size_t SQUASHFS_SUPERBLOCK = 96;
inline constexpr size_t SQUASHFS_BYTES_USED_AT = 40;

// A complete, well-formed device tree lies at the start of the bytes (its
// header is sound, it fits in `length` and its structure checks out).
bool fit_is_tree(const uint8_t *data, size_t length);
// The bytes start with a sound device tree header (the tree itself may run
// past `length`); `total` receives its total size.
bool fit_has_header(const uint8_t *data, size_t length, size_t *total);
// The squashfs magic at `offset`, with a whole superblock after it.
bool fit_has_squashfs(const uint8_t *data, size_t length, size_t offset);
// The bytes-used count of the squashfs superblock at the start of `length`
// bytes; false when they end before it.
bool fit_squashfs_used(const uint8_t *superblock, size_t length, uint64_t *used);

// The fields of the info data. `magic` is its first word (0 when it has
// fewer than 4 bytes); `revision` covers the bytes from INFO_REVISION_AT to
// the end and `sha1` points at the 20 bytes at INFO_SHA1_AT.
struct fit_info {
  uint32_t magic = 0;
  const uint8_t *revision = nullptr;
  size_t revision_length = 0;
  const uint8_t *sha1 = nullptr;
};
// False when the data is shorter than INFO_MIN_SIZE or `magic` is not
// INFO_MAGIC.
bool fit_info_read(const uint8_t *data, size_t length, fit_info *out);

// Verifies a FIT held in `length` bytes: the tree, its required properties
// and every hash of every sub-image. 0 when valid; failures are logged.
int fit_verify_tree(const uint8_t *data, size_t length);

// The data of "/images/<name>" and its compression code. False when the
// sub-image or its data is missing or its compression is unknown.
bool fit_subimage(const uint8_t *tree, const char *name, image_data *out);

// The digest named by an "algo" text over `length` bytes compared with a
// stored value; logs "hash mismatch" or "failed to calc hash".
bool fit_hash_matches(const char *algo, const uint8_t *data, size_t length, const void *value,
                      int value_length);

extern const format_handler FIT_HANDLER;
extern const format_handler FIT_SQUASHFS_HANDLER;
