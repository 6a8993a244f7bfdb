// MTD partitions named in "/proc/mtd": the overlay is mounted from
// "/dev/mtdblock<N>" and identified from the first bytes of "/dev/mtd<N>".
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "fsvolume.h"
#include "logging.h"
#include "mtd.h"

LOG_CONTEXT(FSVOLUME);

namespace {

// The marker is compared byte by byte in this order.
constexpr unsigned char DEADCODE[4] = {0xde, 0xad, 0xc0, 0xde};
// The magic is read little-endian from the first two bytes, so 85 19 gives 0x1985.
constexpr unsigned JFFS2_MAGIC = 0x1985;

bool mtd_find(const char *name, fs_volume *volume) {
  int index = mtd_find_by_name(name);
  if (index < 0) return false;
  volume->index = index;
  // The block node is what gets mounted; identify and erase reach the character node through
  // index.
  volume->device = mtd_block_path(index);
  return true;
}

int mtd_identify(const fs_volume *volume) {
  std::string path = mtd_char_path(volume->index);
  struct mtd_info_user info = {};
  // When the partition info cannot be read, nand stays false, so an all-0xff head reads as
  // FS_NONE.
  bool nand = mtd_get_info(volume->index, &info) == 0 && mtd_is_nand(info);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    log_error("open(%s) failed: %s (%i)\n", path.c_str(), std::strerror(errno), errno);
    return FS_NONE;
  }
  unsigned char head[4];
  ssize_t got = mtd_read(fd, 0, head, sizeof head);
  // errno is saved before close, which may change it.
  int saved = errno;
  close(fd);
  // A read of fewer than 4 bytes gives FS_NONE without looking at the head.
  if (got != static_cast<ssize_t>(sizeof head)) {
    log_error("reading %s failed: %s (%i)\n", path.c_str(),
              got < 0 ? std::strerror(saved) : "short read", got < 0 ? saved : 0);
    return FS_NONE;
  }
  return volume_identify_mtd_head(head, nand);
}

// Erases every block, so that the kernel's jffs2 starts an empty file system
// (a marker or old data would make it refuse the mount).
int mtd_erase_volume(const fs_volume *volume) {
  std::string path = mtd_char_path(volume->index);
  struct mtd_info_user info = {};
  int fd = -1;
  // An erase size of zero is refused; the device is opened only after the info has been read.
  if (mtd_get_info(volume->index, &info) != 0 || info.erasesize == 0 ||
      (fd = open(path.c_str(), O_RDWR | O_CLOEXEC)) < 0) {
    log_error("cannot open %s for erasing: %s (%i)\n", path.c_str(), std::strerror(errno), errno);
    return -1;
  }
  log_info("erasing %s (%u bytes)\n", path.c_str(), info.size);
  int result = 0;
  // The erase covers the whole partition, from offset 0 through info.size.
  if (!mtd_erase(fd, 0, info.size)) {
    log_error("erasing %s failed: %s (%i)\n", path.c_str(), std::strerror(errno), errno);
    result = -1;
  }
  close(fd);
  return result;
}

}  // namespace

int volume_identify_mtd_head(const unsigned char *head, bool nand) {
  // The marker is checked first, so it wins over every other rule.
  if (std::memcmp(head, DEADCODE, sizeof DEADCODE) == 0) return FS_DEADCODE;
  if ((head[0] | head[1] << 8) == JFFS2_MAGIC) return FS_JFFS2;
  // Erased NAND reads as all 0xff and counts as an empty jffs2; on NOR the same bytes give
  // FS_NONE.
  if (nand && head[0] == 0xff && head[1] == 0xff && head[2] == 0xff && head[3] == 0xff)
    return FS_JFFS2;
  return FS_NONE;
}

// supported is nullptr, so this first driver is always tried.
const fs_volume_driver mtd_volume_driver = {"mtd", nullptr, mtd_find, mtd_identify, mtd_erase_volume};
