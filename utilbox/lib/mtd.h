// MTD flash partitions: finding a partition by name in "/proc/mtd", the
// character-device requests (MEMGETINFO, MEMERASE), positional reads and
// writes, and `flash_dev`, the byte-addressed partition that the flash
// stores (`sysconf`, `eeprom`) read and write.
//
// A `flash_dev` is a table of operations over one partition. The block
// device form (`mtd_block_open`) goes through the page cache and the kernel's
// mtdblock driver, which rewrites a whole erase block for any write into it
// (read the block, erase it, program it back); writes reach the flash only
// at a sync, in any order of blocks, so a store that must survive a power
// cut orders its writes with that in mind and syncs between the steps. The
// character device form (`mtd_char_open`) reads the flash itself, and its
// writes program it at once without erasing (NOR: bits only go from 1 to 0);
// it erases whole erase blocks on request. Tests put a flash emulator with
// the same semantics behind the same tables.
#pragma once

#include <mtd/mtd-user.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

// The number N of the partition called `name` in a "/proc/mtd" listing of
// `length` bytes: the title line is skipped, and each further line reads
// `mtd<N>: <size> <erasesize> "<name>"`. -1 when no line names it.
int mtd_find_in_listing(const char *listing, size_t length, const char *name);

// The same over the kernel's "/proc/mtd". -1 when it is missing or holds no
// such partition.
int mtd_find_by_name(const char *name);

// "/dev/mtd<N>" and "/dev/mtdblock<N>".
std::string mtd_char_path(int number);
std::string mtd_block_path(int number);

// MEMGETINFO of "/dev/mtd<N>", opened read-only for the request. 0, or -1
// with errno set; `failed_step` (when given) receives "open" or "ioctl".
int mtd_get_info(int number, mtd_info_user *info, const char **failed_step = nullptr);
// Keeps the runs that use partition N apart: an exclusive flock on
// "/dev/mtd<N>", the one node every form of the partition has (the block
// device and a UBI volume are nodes of their own), held until the process
// exits. A run that finds it taken says on standard error that `program`
// waits for the other one, and waits. False with errno set when the node
// cannot be opened or locked.
bool mtd_lock(int number, const char *program);
// Type 4 (NAND) or 8 (MLC NAND).
bool mtd_is_nand(const mtd_info_user &info);

// Positional reads and writes of whole lengths, resuming after EINTR and
// partial transfers. A read returns the bytes read (fewer only at the end
// of the device) or -1 with errno set; a write returns false with errno set.
ssize_t mtd_read(int fd, uint64_t offset, void *buffer, size_t length);
bool mtd_write(int fd, uint64_t offset, const void *buffer, size_t length);
// MEMERASE of [offset, offset + length) on a "/dev/mtd<N>" descriptor; both
// must be multiples of the erase size. False with errno set.
bool mtd_erase(int fd, uint64_t offset, uint64_t length);

// A partition as the flash stores use it.
struct flash_dev;
struct flash_dev_ops {
  // As mtd_read and mtd_write above.
  ssize_t (*read)(flash_dev *dev, uint64_t offset, void *buffer, size_t length);
  bool (*write)(flash_dev *dev, uint64_t offset, const void *buffer, size_t length);
  // Makes every write so far durable before the call returns.
  bool (*sync)(flash_dev *dev);
  // Closes and frees the device.
  void (*close)(flash_dev *dev);
  // The character device form only (nullptr in the block form): erases
  // [offset, offset + length), both multiples of the erase size.
  bool (*erase)(flash_dev *dev, uint64_t offset, uint64_t length);
};
struct flash_dev {
  const flash_dev_ops *ops;
  uint64_t size;        // bytes
  uint32_t erase_size;  // bytes rewritten together by a write; 0 when unknown
  // Each erase block is replaced atomically (a UBI LEB change): a cut leaves
  // the old or the new block, never an erased or half-programmed one.
  bool atomic_blocks = false;
  std::string path;  // for messages
};

inline ssize_t flash_dev_read(flash_dev *dev, uint64_t offset, void *buffer, size_t length) {
  return dev->ops->read(dev, offset, buffer, length);
}
inline bool flash_dev_write(flash_dev *dev, uint64_t offset, const void *buffer, size_t length) {
  return dev->ops->write(dev, offset, buffer, length);
}
inline bool flash_dev_sync(flash_dev *dev) { return dev->ops->sync(dev); }
inline bool flash_dev_erase(flash_dev *dev, uint64_t offset, uint64_t length) {
  return dev->ops->erase(dev, offset, length);
}
inline void flash_dev_close(flash_dev *dev) {
  if (dev) dev->ops->close(dev);
}

// "/dev/mtdblock<N>" opened for reading and writing as a flash_dev of the
// given geometry (from MEMGETINFO). nullptr with errno set.
flash_dev *mtd_block_open(int number, uint64_t size, uint32_t erase_size);
// The same over any device or file path.
flash_dev *flash_dev_open_path(const char *path, uint64_t size, uint32_t erase_size);
// "/dev/mtd<N>" opened for reading and writing as a flash_dev of the
// character device form. nullptr with errno set.
flash_dev *mtd_char_open(int number, uint64_t size, uint32_t erase_size);
