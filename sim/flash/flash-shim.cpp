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
// MEMERASE fills the range with 0xFF. UBI_IOCATT attaches UBI device 0 by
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

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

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

int open_mapped(const char *path, int flags, mode_t mode) {
  mapping m;
  std::string target = redirect(path, &m);
  int fd = real<int (*)(const char *, int, ...)>("open")(target.empty() ? path : target.c_str(), flags, mode);
  if (fd >= 0 && fd < MAX_FD) mapped[fd] = m;
  return fd;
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

int mtd_erase_range(int fd, const erase_info_user *range) {
  std::string ones(range->length, '\xff');
  return pwrite(fd, ones.data(), ones.size(), range->start) == ssize_t(ones.size()) ? 0 : -1;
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
  if (fd >= 0 && fd < MAX_FD) mapped[fd] = mapping();
  return real<int (*)(int)>("close")(fd);
}

int ioctl(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  void *argument = va_arg(args, void *);
  va_end(args);
  mapping m = fd >= 0 && fd < MAX_FD ? mapped[fd] : mapping();
  if (m.what == MTD_CHAR && request == MEMGETINFO) return mtd_info(m.number, static_cast<mtd_info_user *>(argument));
  if (m.what == MTD_CHAR && request == MEMERASE) return mtd_erase_range(fd, static_cast<erase_info_user *>(argument));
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
