// Block devices with ext4: a partition whose name (PARTNAME in its uevent)
// is the volume's name.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "fsvolume.h"
#include "logging.h"

LOG_CONTEXT(FSVOLUME);

namespace {

constexpr char BLOCK_SYSFS[] = "/sys/class/block";
// The ext4 superblock begins at byte 1024 and its magic field lies 56 bytes into it, which gives
// offset 1080.
constexpr off_t EXT4_MAGIC_OFFSET = 1080;

// When the kernel does not list ext4, volume_find skips this driver.
bool ext4_supported(void) { return volume_fs_supported("ext4"); }

// PARTNAME of a block device's uevent file, or an empty text.
std::string partition_name(const std::string &uevent) {
  FILE *file = std::fopen(uevent.c_str(), "re");
  if (!file) return {};
  char line[256];
  std::string name;
  while (std::fgets(line, sizeof line, file)) {
    // The first PARTNAME line is used; a device with none, such as a whole disk, yields an empty
    // name and never matches a non-empty one.
    if (std::strncmp(line, "PARTNAME=", 9) != 0) continue;
    line[std::strcspn(line, "\n")] = '\0';
    name = line + 9;
    break;
  }
  std::fclose(file);
  return name;
}

bool ext4_find(const char *name, fs_volume *volume) {
  DIR *dir = opendir(BLOCK_SYSFS);
  if (!dir) return false;
  bool found = false;
  while (!found) {
    struct dirent *entry = readdir(dir);
    if (!entry) break;
    // This skips "." and ".." as well as any other name starting with a dot.
    if (entry->d_name[0] == '.') continue;
    std::string uevent = std::string(BLOCK_SYSFS) + "/" + entry->d_name + "/uevent";
    if (partition_name(uevent) != name) continue;
    // The device node is taken to be the sysfs entry's name under /dev.
    volume->device = std::string("/dev/") + entry->d_name;
    found = true;
  }
  closedir(dir);
  return found;
}

int ext4_identify(const fs_volume *volume) {
  // The bytes start at zero, so a failed open or read leaves 00 00, which identifies as not ready.
  unsigned char magic[2] = {};
  int fd = open(volume->device.c_str(), O_RDONLY | O_CLOEXEC);
  ssize_t got = fd < 0 ? -1 : pread(fd, magic, sizeof magic, EXT4_MAGIC_OFFSET);
  if (got < 0) log_error("reading %s failed: %s (%i)\n", volume->device.c_str(), std::strerror(errno), errno);
  if (fd >= 0) close(fd);
  int identity = volume_identify_ext4_magic(magic);
  // This message is logged for every result other than ext4, read failures included.
  if (identity != FS_EXT4) log_error("ext4 is not ready - marker found\n");
  return identity;
}

}  // namespace

int volume_identify_ext4_magic(const unsigned char *magic) {
  // The bytes 53 EF are 0xEF53 stored little-endian; anything else, an unformatted device
  // included, is FS_DEADCODE and never FS_NONE.
  return magic[0] == 0x53 && magic[1] == 0xef ? FS_EXT4 : FS_DEADCODE;
}

// erase is nullptr, so volume_erase refuses ext4 volumes.
const fs_volume_driver ext4_volume_driver = {"ext4", ext4_supported, ext4_find, ext4_identify, nullptr};
