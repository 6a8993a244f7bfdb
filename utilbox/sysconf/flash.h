// The configuration store on flash.
//
// The partition is split into two equal clusters (cluster 0 at offset 0,
// cluster 1 at half the partition size) that hold two generations of the
// store. A cluster is a run of 96-byte record headers, nothing aligned:
//
//   offset  size  field (integers in the CPU's byte order)
//   0       4     magic: 0xCAFEBABE start, 0xCAFEBEEF sector, 0xBADDCAFE finish
//   4       4     serial (start header only, else 0)
//   8       64    zero
//   72      16    name, NUL-terminated: "start", the sector name, "finish"
//   88      4     length of the data that follows (compressed bytes)
//   92      4     CRC-32 (zlib, initial 0) of that data, 0 when there is none
//
// The start header comes first, then each sector's header followed by its
// zlib data (compress2, level 9), then the finish header; the rest of the
// cluster is not read. The cluster with the newer serial is the active one;
// serials are compared modulo 2^32, so the store keeps working after the
// serial wraps.
//
// Writing a cluster never leaves a state that reads as a store that was not
// saved: the start header is first made invalid, then the body is written,
// then the new start header, with a sync after each step. The mtdblock driver
// rewrites whole erase blocks, so a cut while the start header goes in can
// leave the body partly erased; such a cluster fails to read or reads with a
// sector dropped for its CRC, and a cluster with dropped sectors is repaired
// from the other when the other reads cleanly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mtd.h"

inline constexpr uint32_t SYSCONF_MAGIC_START = 0xCAFEBABE;
inline constexpr uint32_t SYSCONF_MAGIC_SECTOR = 0xCAFEBEEF;
inline constexpr uint32_t SYSCONF_MAGIC_FINISH = 0xBADDCAFE;
inline constexpr size_t SYSCONF_HEADER_SIZE = 96;
inline constexpr size_t SYSCONF_SLOTS = 16;
inline constexpr size_t SYSCONF_NAME_SIZE = 16;  // 15 characters and the NUL
// A sector that would inflate beyond this is dropped (and refused by set).
inline constexpr size_t SYSCONF_SECTOR_MAX = 8 * 1024 * 1024;

struct sysconf_header {
  uint32_t magic;
  uint32_t serial;
  uint8_t zero[64];
  char name[SYSCONF_NAME_SIZE];
  uint32_t length;
  uint32_t crc;
};
static_assert(sizeof(sysconf_header) == SYSCONF_HEADER_SIZE, "the record header is 96 bytes");

struct sysconf_sector {
  bool used = false;
  std::string name;
  std::vector<uint8_t> data;
};

// One generation of the store in memory: its start header and 16 slots.
struct sysconf_image {
  sysconf_header start;
  sysconf_sector slots[SYSCONF_SLOTS];
  int used = 0;
};

enum sysconf_mode { SYSCONF_MODE_DEFAULT, SYSCONF_MODE_ACTIVE, SYSCONF_MODE_BACKUP };

// The store's partition and the current position of the back end
// operations (size, read, write, seek).
struct sysconf_flash {
  flash_dev *dev = nullptr;
  uint64_t position = 0;
  uint64_t cluster_size = 0;
  // Set when the last save rewrote an erase block that also holds the other
  // cluster's store: a cut during that save could have taken both.
  bool shared_block_risked = false;
};

enum cluster_state {
  CLUSTER_UNREADABLE,
  CLUSTER_CLEAN,
  CLUSTER_DAMAGED,  // read, but sectors were dropped (bad CRC or data)
};

// An empty image with a fresh start header of the given serial.
void image_reset(sysconf_image *image, uint32_t serial);
// The used slot of that name, or nullptr.
sysconf_sector *image_find(sysconf_image *image, const char *name);
// Replaces the sector or puts it into the first free slot; false when full.
bool image_set(sysconf_image *image, const char *name, std::vector<uint8_t> data);
// False when there is no such sector.
bool image_erase(sysconf_image *image, const char *name);
// Same sectors (names, order, bytes).
bool image_same_sectors(const sysconf_image &a, const sysconf_image &b);

// Takes the device (closed by flash_detach) and logs its geometry.
void flash_attach(sysconf_flash *flash, flash_dev *dev);
void flash_detach(sysconf_flash *flash);

// Reads cluster `c` into `image`; `extent` receives the bytes the cluster
// occupies from its start to the end of its finish header.
cluster_state flash_cluster_read(sysconf_flash *flash, int c, sysconf_image *image,
                                 uint64_t *extent = nullptr);
// Writes `image` to cluster `c` (see the file comment for the order). A
// write that would rewrite an erase block holding the other cluster's store
// is refused, unless `risk_shared_block` is set; it then goes ahead and sets
// `shared_block_risked`.
bool flash_cluster_write(sysconf_flash *flash, int c, const sysconf_image &image,
                         bool risk_shared_block = false);
// The serials of both start headers; false when they cannot be read.
bool flash_read_serials(sysconf_flash *flash, uint32_t serials[2]);
// Whether serial a is as new as b or newer (modulo 2^32).
bool serial_at_least(uint32_t a, uint32_t b);

// Start of every run: checks both clusters and repairs a damaged one.
void flash_recover(sysconf_flash *flash);

// Loading and saving for an operation. 0, or one of these. A save goes ahead
// where the clusters share an erase block (a partition with fewer erase
// blocks than the clusters need) and sets `shared_block_risked`: the
// caller says that a cut during it can lose both generations. The start of
// a run never takes that risk to repair a cluster.
enum { FLASH_ERR_HEADERS = -1, FLASH_ERR_CLUSTER = -2 };
// Loading reads the cluster the mode chooses, or the other one when that
// cannot be read; `cluster` receives the one read.
int flash_load(sysconf_flash *flash, sysconf_mode mode, sysconf_image *image, int *cluster);
int flash_save(sysconf_flash *flash, sysconf_mode mode, sysconf_image *image, int *cluster);
