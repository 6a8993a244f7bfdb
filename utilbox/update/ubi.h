// UBI images as ubinize makes them: a row of physical eraseblocks (PEBs) of
// one size, each starting with an erase-counter header.
//
// Erase-counter header (64 bytes, big-endian): 0 magic "UBI#", 4 version
// (1), 8 erase counter (64-bit), 16 offset of the volume identifier header,
// 20 offset of the data, 24 image sequence number, 60 CRC of bytes 0-59.
// Volume identifier header (64 bytes): 0 magic "UBI!", 4 version (1), 5
// volume type (1 dynamic, 2 static), 6 copy flag, 7 compatibility, 8 volume
// id, 12 logical block number, 20 data size (static volumes), 24 used
// blocks, 28 data padding, 32 data CRC (static volumes), 40 sequence number
// (64-bit), 60 CRC of bytes 0-59. A block whose identifier header is all
// 0xFF holds no data. The CRCs are CRC-32 seeded with 0xFFFFFFFF and not
// inverted at the end.
//
// The layout volume (id 0x7FFFEFFF) holds the volume table in each of its
// blocks: one 172-byte record per volume id (at most 128): 0 reserved
// blocks, 4 alignment, 8 data padding, 12 volume type, 13 update marker, 14
// name length (16-bit), 16 name (128 bytes), 144 flags, 168 CRC of bytes
// 0-167. The id of a volume is the index of its record.
//
// A firmware UBI image holds the volumes "kernel" and "rootfs". The kernel
// volume holds a legacy image, or a device tree with "/kernel@1/data" and
// "/info@1/data", each with the SHA-1 in "hash@2/value"; the info data
// (magic 0xFEEDFACE) carries the revision from byte 4 and the SHA-1 of the
// rootfs volume at byte 132 (over the squashfs's bytes-used count when the
// volume holds a squashfs, else over the whole volume).
#pragma once

#include "image.h"

inline constexpr uint32_t UBI_LAYOUT_VOLUME_ID = 0x7FFFEFFF;

// One logical block of a volume, inside the image.
struct ubi_span {
  const uint8_t *data;
  size_t length;
};

// What the UBI walk found: the eraseblock size and the blocks of the two
// firmware volumes in logical order.
struct ubi_image {
  size_t peb_size = 0;
  std::vector<ubi_span> kernel;
  std::vector<ubi_span> rootfs;
};

// Walks and checks every header, the volume table and the two volumes'
// block lists. False (logged) on any fault.
bool ubi_read(const uint8_t *data, size_t length, ubi_image *out);

// The contents of a volume in one buffer.
std::vector<uint8_t> ubi_volume_bytes(const std::vector<ubi_span> &blocks);

// CRC-32 as UBI computes it.
uint32_t ubi_crc32(const uint8_t *data, size_t length);

extern const format_handler UBI_HANDLER;
