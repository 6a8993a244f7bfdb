#include "ubivol.h"

#include <fcntl.h>
#include <mtd/ubi-user.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "command-status.h"
#include "logging.h"
#include "small-file.h"
#include "ubi-sysfs.h"

LOG_CONTEXT(SYSCONF_UBIVOL);

namespace {

const char UBI_CLASS[] = "/sys/class/ubi/";
const char UBI_CTRL[] = "/dev/ubi_ctrl";
const char VOLUME_NAME[] = "config";
const char PLACEHOLDER_PATH[] = "/tmp/config.bin.tmp";
const char UBINIZE_CONFIG_PATH[] = "/tmp/config.cfg.tmp";
const char UBI_IMAGE_PATH[] = "/tmp/config.ubi.tmp";
const char UBINIZE_CONFIG[] =
    "[config]\nmode=ubi\nimage=%s\nvol_id=0\nvol_size=496KiB\nvol_type=dynamic\nvol_name=config\n";
// Not a cluster: the next start finds no valid cluster and lays out an empty store.
const char PLACEHOLDER[] = "sysconf-placeholder";
static_assert(sizeof(PLACEHOLDER) - 1 == 19, "the placeholder image holds 19 bytes");

struct ubi_dev : flash_dev {
  int fd;
  uint32_t leb_size;
};

ubi_dev *ubi_of(flash_dev *dev) { return static_cast<ubi_dev *>(dev); }

bool read_number(const std::string &path, long *value) {
  char text[256];
  if (small_file_text(path.c_str(), text, sizeof text) < 0) return false;
  char *end = nullptr;
  errno = 0;
  *value = std::strtol(text, &end, 10);
  return errno == 0 && end != text;
}

std::string ubi_path(const std::string &entry, const char *attribute) {
  return UBI_CLASS + entry + "/" + attribute;
}

// The number of the UBI device attached to MTD partition `mtd`, or -1.
int ubi_find_device(int mtd) {
  int found = ubi_device_of_mtd(mtd);
  if (found >= 0)
    log_debug("mtd%d is ubi device\n", mtd);
  else
    log_debug("mtd%d is not ubi device\n", mtd);
  return found;
}

// -1 with errno set when the attach fails.
int ubi_attach(int mtd) {
  int fd = open(UBI_CTRL, O_RDWR | O_CLOEXEC);
  if (fd < 0) return -1;
  ubi_attach_req request = {};
  request.ubi_num = UBI_DEV_NUM_AUTO;
  request.mtd_num = mtd;
  int result = ioctl(fd, UBI_IOCATT, &request);
  int saved = errno;
  close(fd);
  errno = saved;
  return result == 0 ? request.ubi_num : -1;
}

enum ubi_content { UBI_CONTENT_NONE, UBI_CONTENT_FOUND, UBI_CONTENT_UNKNOWN };

// Whether any good erase block of the partition begins with a UBI erase
// counter header (magic "UBI#"). UNKNOWN when the partition cannot be read.
ubi_content ubi_content_of(int mtd) {
  std::string path = mtd_char_path(mtd);
  mtd_info_user info = {};
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ioctl(fd, MEMGETINFO, &info) != 0 || info.erasesize == 0) {
    log_error("cannot read '%s': %s\n", path.c_str(), std::strerror(errno));
    if (fd >= 0) close(fd);
    return UBI_CONTENT_UNKNOWN;
  }
  ubi_content content = UBI_CONTENT_NONE;
  for (uint64_t block = 0; block < info.size && content == UBI_CONTENT_NONE; block += info.erasesize) {
    loff_t offset = loff_t(block);
    if (ioctl(fd, MEMGETBADBLOCK, &offset) > 0) continue;
    char magic[4];
    if (mtd_read(fd, block, magic, sizeof magic) != ssize_t(sizeof magic)) continue;
    if (std::memcmp(magic, "UBI#", sizeof magic) == 0) content = UBI_CONTENT_FOUND;
  }
  close(fd);
  return content;
}

bool ubi_detach(int ubi) {
  int fd = open(UBI_CTRL, O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  int32_t number = ubi;
  int result = ioctl(fd, UBI_IOCDET, &number);
  close(fd);
  return result == 0;
}

// Runs a tool found in PATH; with `quiet` its output goes to /dev/null.
bool run_tool(const std::vector<std::string> &argv, bool quiet) {
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (quiet) {
      int null = open("/dev/null", O_WRONLY);
      if (null >= 0) {
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
      }
    }
    std::vector<char *> args;
    for (const std::string &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  std::string command;
  for (const std::string &arg : argv) command += (command.empty() ? "" : " ") + arg;
  utils_report_status(command.c_str(), status);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Writes a fresh file owned by us: an existing file or link of that name is
// removed first, never followed.
bool write_private_file(const char *path, const std::string &content) {
  unlink(path);
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool written = write(fd, content.data(), content.size()) == ssize_t(content.size());
  return close(fd) == 0 && written;
}

// The ubinize command for the partition's geometry. The image's headers must
// sit where the kernel expects them: the minimum I/O unit is the page
// ("writesize"), and a flash that can write sub-pages puts the VID header in
// the second sub-page. An image made with the sub-page size as its minimum
// I/O unit has its data offset in the wrong place and is refused at attach.
bool ubinize_command(const std::string &mtd_class, std::vector<std::string> *argv) {
  long erase_size = 0, write_size = 0, subpage_size = 0;
  if (!read_number(mtd_class + "erasesize", &erase_size) ||
      !read_number(mtd_class + "writesize", &write_size) ||
      !read_number(mtd_class + "subpagesize", &subpage_size))
    return false;
  *argv = {"ubinize", "-o", UBI_IMAGE_PATH, "-p", std::to_string(erase_size / 1024) + "KiB",
           "-m", std::to_string(write_size)};
  if (subpage_size != write_size) argv->insert(argv->end(), {"-s", std::to_string(subpage_size)});
  argv->push_back(UBINIZE_CONFIG_PATH);
  return true;
}

bool ubi_format(int mtd) {
  char config[sizeof UBINIZE_CONFIG + 64];
  std::snprintf(config, sizeof config, UBINIZE_CONFIG, PLACEHOLDER_PATH);
  std::vector<std::string> ubinize;
  unlink(UBI_IMAGE_PATH);
  bool formatted = write_private_file(PLACEHOLDER_PATH, PLACEHOLDER) &&
                   write_private_file(UBINIZE_CONFIG_PATH, config) &&
                   ubinize_command("/sys/class/mtd/mtd" + std::to_string(mtd) + "/", &ubinize) &&
                   run_tool(ubinize, false) &&
                   run_tool({"ubiformat", mtd_char_path(mtd), "-y", "-f", UBI_IMAGE_PATH}, true);
  unlink(PLACEHOLDER_PATH);
  unlink(UBINIZE_CONFIG_PATH);
  unlink(UBI_IMAGE_PATH);
  return formatted;
}

// The UBI device on `mtd` holding at least one volume: found, attached, or
// formatted and attached. -1 on failure. A partition is formatted only when
// it was attached and holds no volume, or when it holds no UBI at all: an
// attach that fails for another reason (no UBI driver, no "/dev/ubi_ctrl",
// no memory) leaves the store as it is.
int ubi_prepare(int mtd) {
  int ubi = ubi_find_device(mtd);
  if (ubi < 0) {
    log_info("cannot detect ubi on mtd%d, trying to attach\n", mtd);
    ubi = ubi_attach(mtd);
    if (ubi < 0) {
      int reason = errno;
      ubi_content content = ubi_content_of(mtd);
      if (content != UBI_CONTENT_NONE) {
        log_error("cannot attach mtd%d: %s; %s, not reformatted\n", mtd, std::strerror(reason),
                  content == UBI_CONTENT_FOUND ? "it holds UBI" : "its content is unknown");
        return -1;
      }
    }
  }
  long volumes = 0;
  if (ubi >= 0) {
    std::string count = ubi_path("ubi" + std::to_string(ubi), "volumes_count");
    if (!read_number(count, &volumes)) {
      log_error("cannot read '%s', not reformatted\n", count.c_str());
      return -1;
    }
    if (volumes > 0) return ubi;
  }
  log_info("cannot detect ubi/ubi vloumes on mtd%d, trying to reformat\n", mtd);
  if (ubi >= 0) ubi_detach(ubi);
  if (!ubi_format(mtd) || (ubi = ubi_attach(mtd)) < 0) {
    log_error("failed to format ubi in mtd%d\n", mtd);
    return -1;
  }
  return ubi;
}

int ubi_find_volume(int ubi, const char *name) {
  int found = ubi_volume_by_name(ubi, name);
  if (found >= 0)
    log_debug("'%s': id: %d\n", name, found);
  else
    log_debug("'%s': not found\n", name);
  return found;
}

// Opens "/dev/ubi<u>_<v>", making the node from its "dev" numbers if needed.
int ubi_open_volume(int ubi, int volume) {
  std::string path = ubi_volume_path(ubi, volume);
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd >= 0 || errno != ENOENT) return fd;
  log_info("no '%s', trying to make device\n", path.c_str());
  if (!device_node_ensure(path, ubi_path(path.substr(5), "dev"))) return -1;
  return open(path.c_str(), O_RDWR | O_CLOEXEC);
}

ssize_t ubi_read(flash_dev *dev, uint64_t offset, void *buffer, size_t length) {
  ssize_t got = mtd_read(ubi_of(dev)->fd, offset, buffer, length);
  if (got >= 0 && size_t(got) < length) log_error("cannot read %d bytes (EOF)\n", int(length));
  return got;
}

// Each touched LEB is replaced whole: the bytes of the LEB before and after
// the written range are read back and written with the new ones.
bool ubi_write(flash_dev *dev, uint64_t offset, const void *buffer, size_t length) {
  ubi_dev *ubi = ubi_of(dev);
  const uint8_t *data = static_cast<const uint8_t *>(buffer);
  uint64_t end = offset + length;
  std::vector<uint8_t> leb(ubi->leb_size);
  for (uint64_t lnum = offset / ubi->leb_size; lnum * ubi->leb_size < end; ++lnum) {
    uint64_t leb_start = lnum * ubi->leb_size;
    if (mtd_read(ubi->fd, leb_start, leb.data(), leb.size()) != ssize_t(leb.size())) {
      log_error("cannot read %d bytes (EOF)\n", int(leb.size()));
      return false;
    }
    uint64_t from = std::max(offset, leb_start), to = std::min(end, leb_start + ubi->leb_size);
    std::memcpy(leb.data() + (from - leb_start), data + (from - offset), to - from);
    ubi_leb_change_req request = {};
    request.lnum = int32_t(lnum);
    request.bytes = int32_t(leb.size());
    if (ioctl(ubi->fd, UBI_IOCEBCH, &request) != 0 ||
        !mtd_write(ubi->fd, leb_start, leb.data(), leb.size())) {
      log_error("cannot change LEB %llu: %s\n", (unsigned long long)lnum, std::strerror(errno));
      return false;
    }
  }
  return true;
}

bool ubi_sync(flash_dev *dev) { return fsync(ubi_of(dev)->fd) == 0; }

void ubi_close(flash_dev *dev) {
  close(ubi_of(dev)->fd);
  delete ubi_of(dev);
}

const flash_dev_ops UBI_OPS = {ubi_read, ubi_write, ubi_sync, ubi_close, nullptr};

}  // namespace

flash_dev *ubivol_open(int mtd_number) {
  int ubi = ubi_prepare(mtd_number);
  if (ubi < 0) {
    log_error("failed to prepare ubi on mtd%d\n", mtd_number);
    return nullptr;
  }
  int volume = ubi_find_volume(ubi, VOLUME_NAME);
  if (volume < 0) {
    log_error("'%s' not found on ubi%d (mtd%d)\n", VOLUME_NAME, ubi, mtd_number);
    return nullptr;
  }
  std::string entry = "ubi" + std::to_string(ubi) + "_" + std::to_string(volume);
  long reserved = 0, leb_size = 0;
  if (!read_number(ubi_path(entry, "reserved_ebs"), &reserved) ||
      !read_number(ubi_path(entry, "usable_eb_size"), &leb_size) || reserved <= 0 || leb_size <= 0) {
    log_error("failed to get info for %s (%s)\n", entry.c_str(), VOLUME_NAME);
    return nullptr;
  }
  int fd = ubi_open_volume(ubi, volume);
  if (fd < 0) {
    log_error("failed to open '/dev/%s': %s\n", entry.c_str(), std::strerror(errno));
    return nullptr;
  }
  ubi_dev *dev = new ubi_dev;
  dev->ops = &UBI_OPS;
  dev->size = uint64_t(reserved) * uint64_t(leb_size);
  dev->erase_size = uint32_t(leb_size);
  dev->atomic_blocks = true;
  dev->path = "/dev/" + entry;
  dev->fd = fd;
  dev->leb_size = uint32_t(leb_size);
  return dev;
}
