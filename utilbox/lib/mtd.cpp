// MTD partitions: lookup by name, MTD requests, positional I/O and the
// mtdblock form of a flash_dev.
#include "mtd.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// "/proc/mtd" holds one short line per partition; a device has a few dozen.
constexpr size_t MTD_LISTING_MAX = 64 * 1024;

// The partition number of one listing line when its quoted name is `name`.
int mtd_line_match(const char *line, size_t length, const char *name) {
  // The line is copied so that sscanf stops at its end instead of reading on into the next line.
  // Only the %d assignment is counted, and %n is stored only when matching reaches the opening
  // quote, so a zero `consumed` rejects lines such as the title.
  std::string text(line, length);
  int number = -1;
  int consumed = 0;
  if (std::sscanf(text.c_str(), "mtd%d: %*x %*x \"%n", &number, &consumed) < 1 || consumed == 0)
    return -1;
  const char *quoted = text.c_str() + consumed;
  const char *end = std::strchr(quoted, '"');
  if (!end || number < 0) return -1;
  size_t name_length = std::strlen(name);
  // Example: for `mtd3: 00040000 00010000 "config"`, the span between the quotes is 6 bytes and
  // must equal the length of `name` before the bytes are compared, so "config" matches neither
  // "config2" nor "conf".
  if (static_cast<size_t>(end - quoted) != name_length) return -1;
  return std::memcmp(quoted, name, name_length) == 0 ? number : -1;
}

// Both operation tables use this record, and block_of's static_cast holds only for devices made by
// fd_dev_open.
struct mtd_block_dev : flash_dev {
  int fd;
};

mtd_block_dev *block_of(flash_dev *dev) { return static_cast<mtd_block_dev *>(dev); }

ssize_t block_read(flash_dev *dev, uint64_t offset, void *buffer, size_t length) {
  return mtd_read(block_of(dev)->fd, offset, buffer, length);
}
bool block_write(flash_dev *dev, uint64_t offset, const void *buffer, size_t length) {
  return mtd_write(block_of(dev)->fd, offset, buffer, length);
}
bool block_sync(flash_dev *dev) { return fsync(block_of(dev)->fd) == 0; }
// Closes the descriptor and deletes the record made by fd_dev_open; the flash_dev pointer must not
// be used afterwards.
void block_close(flash_dev *dev) {
  mtd_block_dev *block = block_of(dev);
  close(block->fd);
  delete block;
}

// No erase entry; in the block form fsync is what pushes the page-cache writes through mtdblock to
// the flash.
const flash_dev_ops MTD_BLOCK_OPS = {block_read, block_write, block_sync, block_close, nullptr};

// mtdchar: reads and writes go to the flash directly, nothing to sync.
bool char_sync(flash_dev *) { return true; }
bool char_erase(flash_dev *dev, uint64_t offset, uint64_t length) {
  return mtd_erase(block_of(dev)->fd, offset, length);
}

// Read, write and close are shared with the block form since both keep their descriptor in
// mtd_block_dev; only sync and erase differ.
const flash_dev_ops MTD_CHAR_OPS = {block_read, block_write, char_sync, block_close, char_erase};

// Returns nullptr with open's errno when the node cannot be opened. Assigning `path` to the
// std::string field copies it, so callers may pass the c_str() of a temporary, as mtd_char_open
// does.
flash_dev *fd_dev_open(const char *path, const flash_dev_ops *ops, uint64_t size, uint32_t erase_size) {
  int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return nullptr;
  mtd_block_dev *block = new mtd_block_dev;
  block->ops = ops;
  block->size = size;
  block->erase_size = erase_size;
  block->path = path;
  block->fd = fd;
  return block;
}

}  // namespace

int mtd_find_in_listing(const char *listing, size_t length, const char *name) {
  // The first newline ends the title line, and a listing without one holds no partitions. The last
  // line may lack a newline and then runs to `end`; the first matching line wins.
  const char *end = listing + length;
  const char *line = static_cast<const char *>(std::memchr(listing, '\n', length));
  if (!line) return -1;  // the title line alone
  for (++line; line < end;) {
    const char *next = static_cast<const char *>(std::memchr(line, '\n', end - line));
    size_t line_length = (next ? next : end) - line;
    int number = mtd_line_match(line, line_length, name);
    if (number >= 0) return number;
    if (!next) break;
    line = next + 1;
  }
  return -1;
}

int mtd_find_by_name(const char *name) {
  int fd = open("/proc/mtd", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  std::string listing;
  char buffer[4096];
  ssize_t got;
  // The cap is checked before each read, so the text may pass it by less than one buffer. A read
  // error ends the loop, and what was read so far is still searched.
  while (listing.size() < MTD_LISTING_MAX && (got = read(fd, buffer, sizeof buffer)) > 0)
    listing.append(buffer, static_cast<size_t>(got));
  close(fd);
  return mtd_find_in_listing(listing.data(), listing.size(), name);
}

std::string mtd_char_path(int number) { return "/dev/mtd" + std::to_string(number); }
std::string mtd_block_path(int number) { return "/dev/mtdblock" + std::to_string(number); }

int mtd_get_info(int number, mtd_info_user *info, const char **failed_step) {
  int fd = open(mtd_char_path(number).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (failed_step) *failed_step = "open";
    return -1;
  }
  int result = ioctl(fd, MEMGETINFO, info);
  // errno is saved before close, which may change it, so that callers see the ioctl's error.
  int error = errno;
  close(fd);
  if (result != 0) {
    if (failed_step) *failed_step = "ioctl";
    errno = error;
    return -1;
  }
  return 0;
}

bool mtd_lock(int number, const char *program) {
  std::string path = mtd_char_path(number);
  // Left open on purpose: the lock lasts as long as the run.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Tries without blocking first, so the waiting message appears only when another process holds
  // the lock.
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  if (errno != EWOULDBLOCK) {
    int error = errno;
    close(fd);
    errno = error;
    return false;
  }
  std::fprintf(stderr, "%s: waiting for another run on '%s'\n", program, path.c_str());
  int result;
  while ((result = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (result == 0) return true;
  int error = errno;
  close(fd);
  errno = error;
  return false;
}

bool mtd_is_nand(const mtd_info_user &info) {
  return info.type == MTD_NANDFLASH || info.type == MTD_MLCNANDFLASH;
}

ssize_t mtd_read(int fd, uint64_t offset, void *buffer, size_t length) {
  size_t done = 0;
  while (done < length) {
    ssize_t got = pread(fd, static_cast<char *>(buffer) + done, length - done, off_t(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    // Zero means the end of the device, so the count read so far is returned and may fall short of
    // `length`.
    if (got == 0) break;
    done += size_t(got);
  }
  return ssize_t(done);
}

bool mtd_write(int fd, uint64_t offset, const void *buffer, size_t length) {
  size_t done = 0;
  while (done < length) {
    ssize_t put =
        pwrite(fd, static_cast<const char *>(buffer) + done, length - done, off_t(offset + done));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return false;
    // A zero-byte pwrite makes no progress and would loop forever, so it ends the write as out of
    // space.
    if (put == 0) {
      errno = ENOSPC;
      return false;
    }
    done += size_t(put);
  }
  return true;
}

bool mtd_erase(int fd, uint64_t offset, uint64_t length) {
  // erase_info_user holds a 32-bit start and length, so both values are converted to uint32_t.
  erase_info_user request = {uint32_t(offset), uint32_t(length)};
  return ioctl(fd, MEMERASE, &request) == 0;
}

flash_dev *mtd_block_open(int number, uint64_t size, uint32_t erase_size) {
  return flash_dev_open_path(mtd_block_path(number).c_str(), size, erase_size);
}

flash_dev *flash_dev_open_path(const char *path, uint64_t size, uint32_t erase_size) {
  return fd_dev_open(path, &MTD_BLOCK_OPS, size, erase_size);
}

flash_dev *mtd_char_open(int number, uint64_t size, uint32_t erase_size) {
  return fd_dev_open(mtd_char_path(number).c_str(), &MTD_CHAR_OPS, size, erase_size);
}
