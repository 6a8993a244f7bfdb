// Preloaded into a program under test, this shim answers the flash requests
// of the real code from files in the folder named by FLASH_SHIM_DIR:
//
//   proc_mtd          served as "/proc/mtd"
//   mtd<N>.img        the partition behind "/dev/mtd<N>" and "/dev/mtdblock<N>"
//   mtd<N>.info       "<type> <size> <erasesize> <writesize>" for MEMGETINFO
//   ubi_ctrl          stands for "/dev/ubi_ctrl" (any file)
//   ubi<D>_<V>.img    the UBI volume behind "/dev/ubi<D>_<V>"
//   ubi0_0.geometry   "<reserved LEBs> <LEB size>" of the volume "config"
//   shim.log          one line per UBI request: "attach <mtd>", "detach <ubi>",
//                     "leb-change <lnum> <bytes>"
//
// "/dev/mtd<N>" is the flash itself: a write programs it (NOR: the stored
// byte becomes old AND new; nothing beyond the partition), MEMERASE fills
// whole erase blocks with 0xFF. "/dev/mtdblock<N>" has a page cache, as
// the kernel's: reads fill it from the flash and then come from it (stale
// when the flash changed underneath), writes stay in it until an fsync or
// fdatasync, the last close of the device in the process, or the process's
// exit writes the dirty pages back. With a file "mtd<N>.trace" in the
// folder, every write, write-back, program and erase of that partition is
// appended to it (flash-trace.h). UBI_IOCATT attaches UBI device 0 by
// making its sysfs entries under "/sys/class/ubi" (the test mounts a tmpfs
// over "/sys/class"): with one volume "config" when the partition image
// starts with a UBI erase counter header ("UBI#"), else with none.
// UBI_IOCDET removes them. Every other path and request goes to the kernel.
#include <dlfcn.h>
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <mtd/ubi-user.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "flash-trace.h"

namespace {

enum kind { NONE, MTD_CHAR, MTD_BLOCK, UBI_CTRL, UBI_VOLUME };
struct mapping {
  kind what = NONE;
  int number = 0;
};
constexpr int MAX_FD = 4096;
mapping mapped[MAX_FD];

template <typename F>
F real(const char *name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

std::string shim_dir() {
  const char *dir = getenv("FLASH_SHIM_DIR");
  return dir ? dir : "";
}

bool whole_match(const char *path, const char *format, int *a, int *b = nullptr) {
  int consumed = 0;
  int got = b ? std::sscanf(path, format, a, b, &consumed) : std::sscanf(path, format, a, &consumed);
  return got == (b ? 2 : 1) && consumed > 0 && path[consumed] == '\0';
}

// The file standing for `path`, or "" when the path is not ours.
std::string redirect(const char *path, mapping *m) {
  std::string dir = shim_dir();
  if (dir.empty() || !path) return "";
  int a, b;
  if (std::strcmp(path, "/proc/mtd") == 0) return dir + "/proc_mtd";
  if (std::strcmp(path, "/dev/ubi_ctrl") == 0) {
    m->what = UBI_CTRL;
    return dir + "/ubi_ctrl";
  }
  if (whole_match(path, "/dev/mtdblock%d%n", &a)) {
    *m = {MTD_BLOCK, a};
    return dir + "/mtd" + std::to_string(a) + ".img";
  }
  if (whole_match(path, "/dev/mtd%d%n", &a)) {
    *m = {MTD_CHAR, a};
    return dir + "/mtd" + std::to_string(a) + ".img";
  }
  if (whole_match(path, "/dev/ubi%d_%d%n", &a, &b)) {
    *m = {UBI_VOLUME, a};
    return dir + "/ubi" + std::to_string(a) + "_" + std::to_string(b) + ".img";
  }
  return "";
}

void shim_log(const std::string &line) {
  std::string path = shim_dir() + "/shim.log";
  FILE *log = std::fopen(path.c_str(), "a");
  if (!log) return;
  std::fprintf(log, "%s\n", line.c_str());
  std::fclose(log);
}

void write_text(const std::string &path, const std::string &text) {
  FILE *file = std::fopen(path.c_str(), "w");
  if (!file) return;
  std::fputs(text.c_str(), file);
  std::fclose(file);
}

std::string read_text(const std::string &path) {
  FILE *file = std::fopen(path.c_str(), "r");
  if (!file) return "";
  char buffer[256] = {};
  size_t got = std::fread(buffer, 1, sizeof buffer - 1, file);
  std::fclose(file);
  return std::string(buffer, got);
}

int mtd_info(int number, mtd_info_user *info);

ssize_t real_pread(int fd, void *buffer, size_t length, off_t offset) {
  return real<ssize_t (*)(int, void *, size_t, off_t)>("pread64")(fd, buffer, length, offset);
}
ssize_t real_pwrite(int fd, const void *buffer, size_t length, off_t offset) {
  return real<ssize_t (*)(int, const void *, size_t, off_t)>("pwrite64")(fd, buffer, length, offset);
}
off_t real_lseek(int fd, off_t offset, int whence) {
  return real<off_t (*)(int, off_t, int)>("lseek64")(fd, offset, whence);
}

void trace(int number, char kind, uint64_t offset, uint64_t length, const void *data) {
  std::string path = shim_dir() + "/mtd" + std::to_string(number) + ".trace";
  int fd = real<int (*)(const char *, int, ...)>("open")(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return;  // not traced
  flash_trace_head head = {kind, {}, offset, length};
  std::string record(reinterpret_cast<const char *>(&head), sizeof head);
  if (flash_trace_has_data(kind)) record.append(static_cast<const char *>(data), length);
  auto do_write = real<ssize_t (*)(int, const void *, size_t)>("write");
  for (size_t done = 0; done < record.size();) {
    ssize_t put = do_write(fd, record.data() + done, record.size() - done);
    if (put <= 0) break;
    done += size_t(put);
  }
  real<int (*)(int)>("close")(fd);
}

// The page cache of one "/dev/mtdblock<N>" in this process.
constexpr uint64_t PAGE = 4096;
struct block_cache {
  int users = 0;  // open descriptors
  int fd = -1;    // the shim's own descriptor of the image, read and write
  uint64_t size = 0;
  std::map<uint64_t, std::vector<uint8_t>> pages;
  std::set<uint64_t> dirty;
};
// Never freed: the write-back at exit runs after static destructors.
std::map<int, block_cache> &caches() {
  static std::map<int, block_cache> *all = new std::map<int, block_cache>;
  return *all;
}

std::vector<uint8_t> &cached_page(block_cache &cache, uint64_t page) {
  auto found = cache.pages.find(page);
  if (found != cache.pages.end()) return found->second;
  std::vector<uint8_t> &bytes = cache.pages[page];
  bytes.assign(PAGE, 0xFF);
  real_pread(cache.fd, bytes.data(), size_t(std::min<uint64_t>(PAGE, cache.size - page)), off_t(page));
  return bytes;
}

ssize_t cache_read(int number, void *buffer, size_t length, uint64_t offset) {
  block_cache &cache = caches()[number];
  if (offset >= cache.size) return 0;
  length = size_t(std::min<uint64_t>(length, cache.size - offset));
  for (size_t done = 0; done < length;) {
    uint64_t at = offset + done, page = at / PAGE * PAGE;
    size_t n = size_t(std::min<uint64_t>(length - done, page + PAGE - at));
    std::memcpy(static_cast<char *>(buffer) + done, cached_page(cache, page).data() + (at - page), n);
    done += n;
  }
  return ssize_t(length);
}

ssize_t cache_write(int number, const void *buffer, size_t length, uint64_t offset) {
  block_cache &cache = caches()[number];
  if (offset >= cache.size && length > 0) {
    errno = ENOSPC;
    return -1;
  }
  length = size_t(std::min<uint64_t>(length, cache.size - offset));
  for (size_t done = 0; done < length;) {
    uint64_t at = offset + done, page = at / PAGE * PAGE;
    size_t n = size_t(std::min<uint64_t>(length - done, page + PAGE - at));
    std::memcpy(cached_page(cache, page).data() + (at - page), static_cast<const char *>(buffer) + done, n);
    cache.dirty.insert(page);
    done += n;
  }
  if (length > 0) trace(number, 'W', offset, length, buffer);
  return ssize_t(length);
}

void cache_write_back(int number) {
  block_cache &cache = caches()[number];
  if (cache.dirty.empty()) return;
  for (uint64_t page : cache.dirty)
    real_pwrite(cache.fd, cache.pages[page].data(), size_t(std::min<uint64_t>(PAGE, cache.size - page)), off_t(page));
  cache.dirty.clear();
  trace(number, 'S', 0, 0, nullptr);
}

// The process that opened the devices: a forked child that exits without
// an exec leaves its copy of the cache alone, as the kernel's is shared.
pid_t cache_owner = getpid();

__attribute__((destructor)) void write_back_at_exit() {
  if (getpid() != cache_owner) return;
  for (auto &[number, cache] : caches()) cache_write_back(number);
}

// "/dev/mtd<N>": a NOR program of the partition's bytes.
ssize_t flash_program(int fd, int number, const void *buffer, size_t length, uint64_t offset) {
  mtd_info_user info;
  if (mtd_info(number, &info) != 0) return -1;
  if (offset >= info.size && length > 0) {
    errno = ENOSPC;
    return -1;
  }
  length = size_t(std::min<uint64_t>(length, info.size - offset));
  std::vector<uint8_t> cells(length, 0xFF);
  if (real_pread(fd, cells.data(), length, off_t(offset)) < 0) return -1;
  const uint8_t *data = static_cast<const uint8_t *>(buffer);
  for (size_t i = 0; i < length; ++i) cells[i] &= data[i];
  if (real_pwrite(fd, cells.data(), length, off_t(offset)) != ssize_t(length)) return -1;
  if (length > 0) trace(number, 'P', offset, length, buffer);
  return ssize_t(length);
}

int open_mapped(const char *path, int flags, mode_t mode) {
  mapping m;
  std::string target = redirect(path, &m);
  auto real_open = real<int (*)(const char *, int, ...)>("open");
  int fd = real_open(target.empty() ? path : target.c_str(), flags, mode);
  if (fd >= 0 && fd < MAX_FD) mapped[fd] = m;
  if (fd >= 0 && m.what == MTD_BLOCK) {
    block_cache &cache = caches()[m.number];
    if (cache.users++ == 0) {
      cache.fd = real_open(target.c_str(), O_RDWR | O_CLOEXEC);
      mtd_info_user info;
      cache.size = cache.fd >= 0 && mtd_info(m.number, &info) == 0 ? info.size : 0;
    }
  }
  return fd;
}

int ubi_attach(ubi_attach_req *request) {
  std::string dir = shim_dir();
  std::string image = dir + "/mtd" + std::to_string(request->mtd_num) + ".img";
  bool formatted = read_text(image).compare(0, 4, "UBI#") == 0;
  shim_log("attach " + std::to_string(request->mtd_num));
  mkdir("/sys/class/ubi", 0755);
  mkdir("/sys/class/ubi/ubi0", 0755);
  write_text("/sys/class/ubi/ubi0/mtd_num", std::to_string(request->mtd_num) + "\n");
  write_text("/sys/class/ubi/ubi0/volumes_count", formatted ? "1\n" : "0\n");
  if (formatted) {
    long reserved = 0, leb = 0;
    std::sscanf(read_text(dir + "/ubi0_0.geometry").c_str(), "%ld %ld", &reserved, &leb);
    mkdir("/sys/class/ubi/ubi0_0", 0755);
    write_text("/sys/class/ubi/ubi0_0/name", "config\n");
    write_text("/sys/class/ubi/ubi0_0/reserved_ebs", std::to_string(reserved) + "\n");
    write_text("/sys/class/ubi/ubi0_0/usable_eb_size", std::to_string(leb) + "\n");
    write_text("/sys/class/ubi/ubi0_0/dev", "250:1\n");
    std::string volume = dir + "/ubi0_0.img";
    if (access(volume.c_str(), F_OK) != 0) write_text(volume, std::string(size_t(reserved * leb), '\xff'));
  }
  request->ubi_num = 0;
  return 0;
}

int ubi_detach(int32_t number) {
  shim_log("detach " + std::to_string(number));
  for (const char *file : {"/sys/class/ubi/ubi0_0/name", "/sys/class/ubi/ubi0_0/reserved_ebs",
                           "/sys/class/ubi/ubi0_0/usable_eb_size", "/sys/class/ubi/ubi0_0/dev",
                           "/sys/class/ubi/ubi0/mtd_num", "/sys/class/ubi/ubi0/volumes_count"})
    unlink(file);
  rmdir("/sys/class/ubi/ubi0_0");
  rmdir("/sys/class/ubi/ubi0");
  return 0;
}

int mtd_info(int number, mtd_info_user *info) {
  unsigned type = 0, size = 0, erase = 0, write = 0;
  std::string text = read_text(shim_dir() + "/mtd" + std::to_string(number) + ".info");
  if (std::sscanf(text.c_str(), "%u %u %u %u", &type, &size, &erase, &write) != 4) {
    errno = ENOTTY;
    return -1;
  }
  *info = {};
  info->type = uint8_t(type);
  info->size = size;
  info->erasesize = erase;
  info->writesize = write;
  return 0;
}

int mtd_erase_range(int fd, int number, const erase_info_user *range) {
  mtd_info_user info;
  if (mtd_info(number, &info) != 0) return -1;
  if (info.erasesize == 0 || range->start % info.erasesize != 0 || range->length % info.erasesize != 0 ||
      uint64_t(range->start) + range->length > info.size) {
    errno = EINVAL;
    return -1;
  }
  std::string ones(range->length, '\xff');
  if (real_pwrite(fd, ones.data(), ones.size(), range->start) != ssize_t(ones.size())) return -1;
  trace(number, 'E', range->start, range->length, nullptr);
  return 0;
}

mapping mapping_of(int fd) { return fd >= 0 && fd < MAX_FD ? mapped[fd] : mapping(); }

ssize_t mapped_pread(int fd, void *buffer, size_t length, off_t offset, bool *handled) {
  mapping m = mapping_of(fd);
  *handled = m.what == MTD_BLOCK;
  return *handled ? cache_read(m.number, buffer, length, uint64_t(offset)) : 0;
}

ssize_t mapped_pwrite(int fd, const void *buffer, size_t length, off_t offset, bool *handled) {
  mapping m = mapping_of(fd);
  *handled = m.what == MTD_BLOCK || m.what == MTD_CHAR;
  if (m.what == MTD_BLOCK) return cache_write(m.number, buffer, length, uint64_t(offset));
  if (m.what == MTD_CHAR) return flash_program(fd, m.number, buffer, length, uint64_t(offset));
  return 0;
}

int mapped_sync(int fd, bool *handled) {
  mapping m = mapping_of(fd);
  *handled = m.what == MTD_BLOCK;
  if (*handled) cache_write_back(m.number);
  return 0;
}

}  // namespace

extern "C" {

int open(const char *path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
  va_end(args);
  return open_mapped(path, flags, mode);
}

int open64(const char *path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
  va_end(args);
  return open_mapped(path, flags, mode);
}

int close(int fd) {
  mapping m = mapping_of(fd);
  if (m.what == MTD_BLOCK) {
    block_cache &cache = caches()[m.number];
    if (--cache.users == 0) {
      cache_write_back(m.number);
      cache.pages.clear();  // the kernel drops the device's cache at its last close
      if (cache.fd >= 0) real<int (*)(int)>("close")(cache.fd);
      cache.fd = -1;
    }
  }
  if (fd >= 0 && fd < MAX_FD) mapped[fd] = mapping();
  return real<int (*)(int)>("close")(fd);
}

ssize_t pread(int fd, void *buffer, size_t length, off_t offset) {
  bool handled;
  ssize_t got = mapped_pread(fd, buffer, length, offset, &handled);
  return handled ? got : real_pread(fd, buffer, length, offset);
}
ssize_t pread64(int fd, void *buffer, size_t length, off_t offset) { return pread(fd, buffer, length, offset); }

ssize_t pwrite(int fd, const void *buffer, size_t length, off_t offset) {
  bool handled;
  ssize_t put = mapped_pwrite(fd, buffer, length, offset, &handled);
  return handled ? put : real_pwrite(fd, buffer, length, offset);
}
ssize_t pwrite64(int fd, const void *buffer, size_t length, off_t offset) { return pwrite(fd, buffer, length, offset); }

ssize_t read(int fd, void *buffer, size_t length) {
  if (mapping_of(fd).what != MTD_BLOCK) return real<ssize_t (*)(int, void *, size_t)>("read")(fd, buffer, length);
  off_t at = real_lseek(fd, 0, SEEK_CUR);
  bool handled;
  ssize_t got = mapped_pread(fd, buffer, length, at, &handled);
  if (got > 0) real_lseek(fd, at + got, SEEK_SET);
  return got;
}

ssize_t write(int fd, const void *buffer, size_t length) {
  mapping m = mapping_of(fd);
  if (m.what != MTD_BLOCK && m.what != MTD_CHAR)
    return real<ssize_t (*)(int, const void *, size_t)>("write")(fd, buffer, length);
  off_t at = real_lseek(fd, 0, SEEK_CUR);
  bool handled;
  ssize_t put = mapped_pwrite(fd, buffer, length, at, &handled);
  if (put > 0) real_lseek(fd, at + put, SEEK_SET);
  return put;
}

int fsync(int fd) {
  bool handled;
  int result = mapped_sync(fd, &handled);
  return handled ? result : real<int (*)(int)>("fsync")(fd);
}

int fdatasync(int fd) {
  bool handled;
  int result = mapped_sync(fd, &handled);
  return handled ? result : real<int (*)(int)>("fdatasync")(fd);
}

int ioctl(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  void *argument = va_arg(args, void *);
  va_end(args);
  mapping m = fd >= 0 && fd < MAX_FD ? mapped[fd] : mapping();
  if (m.what == MTD_CHAR && request == MEMGETINFO) return mtd_info(m.number, static_cast<mtd_info_user *>(argument));
  if (m.what == MTD_CHAR && request == MEMERASE)
    return mtd_erase_range(fd, m.number, static_cast<const erase_info_user *>(argument));
  if (m.what == UBI_CTRL && request == UBI_IOCATT) return ubi_attach(static_cast<ubi_attach_req *>(argument));
  if (m.what == UBI_CTRL && request == UBI_IOCDET) return ubi_detach(*static_cast<int32_t *>(argument));
  if (m.what == UBI_VOLUME && request == UBI_IOCEBCH) {
    const ubi_leb_change_req *change = static_cast<const ubi_leb_change_req *>(argument);
    shim_log("leb-change " + std::to_string(change->lnum) + " " + std::to_string(change->bytes));
    return 0;
  }
  if (m.what != NONE) {
    errno = ENOTTY;
    return -1;
  }
  return real<int (*)(int, unsigned long, void *)>("ioctl")(fd, request, argument);
}

}  // extern "C"
