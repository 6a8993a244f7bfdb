// The volume drivers in their order, and what all of them share: the kernel's
// file system list, the mount table and the overlay state link.
#include "fsvolume.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "logging.h"

// Log messages from this file use the FSVOLUME context, the same one the three driver files use.
LOG_CONTEXT(FSVOLUME);

namespace {

// volume_find tries the drivers in this order and stops at the first whose find succeeds, so an
// MTD partition with a given name wins over a UBI volume or block device with the same name.
const fs_volume_driver *const DRIVERS[] = {&mtd_volume_driver, &ubi_volume_driver,
                                           &ext4_volume_driver};

// The state is held in the target text of a symbolic link, not in a file's contents, so one
// readlink reads it and one rename replaces it.
constexpr char FS_STATE_LINK[] = ".fs_state";

}  // namespace

bool volume_find(const char *name, fs_volume *volume) {
  for (const fs_volume_driver *driver : DRIVERS) {
    // The MTD driver has no supported hook, so it is always tried; the others are skipped when the
    // kernel does not list their file system.
    if (driver->supported && !driver->supported()) continue;
    // Each driver fills its own fresh volume, and the caller's volume is written only when a
    // driver succeeds.
    fs_volume found;
    if (driver->find(name, &found)) {
      found.driver = driver;
      found.name = name;
      log_debug("found volume '%s' at %s (%s)\n", name, found.device.c_str(), driver->name);
      *volume = found;
      return true;
    }
  }
  return false;
}

int volume_identify(const fs_volume *volume) {
  // A volume that was never found has no driver and reads as FS_NONE without any device access.
  if (!volume->driver) return FS_NONE;
  return volume->driver->identify(volume);
}

int volume_erase(const fs_volume *volume) {
  // Drivers whose erase is nullptr (UBI and ext4) are refused here.
  if (!volume->driver || !volume->driver->erase) {
    log_error("%s cannot be erased\n", volume->device.c_str());
    return -1;
  }
  return volume->driver->erase(volume);
}

const char *volume_fs_type(int identity) {
  switch (identity) {
    case FS_UBIFS: return "ubifs";
    case FS_EXT4: return "ext4";
    // Every other identity, FS_NONE and FS_DEADCODE included, maps to "jffs2"; an erased MTD
    // volume is mounted as jffs2.
    default: return "jffs2";
  }
}

bool volume_fs_supported(const char *fs) {
  FILE *file = std::fopen("/proc/filesystems", "re");
  if (!file) {
    log_error("open(/proc/filesystems) failed: %s (%i)\n", std::strerror(errno), errno);
    return false;
  }
  char line[128];
  bool found = false;
  while (!found && std::fgets(line, sizeof line, file)) {
    // "nodev\toverlay\n" or "\text4\n": the name is the last field.
    char *name = std::strrchr(line, '\t');
    // A line without a tab is taken whole as the name.
    name = name ? name + 1 : line;
    // For "nodev\toverlay\n", name points at "overlay\n" and is cut to "overlay".
    name[std::strcspn(name, "\n")] = '\0';
    found = std::strcmp(name, fs) == 0;
  }
  std::fclose(file);
  return found;
}

namespace {

// Calls `match` with source and target of each line of the mount table until
// it returns true; the table's octal escapes are kept as they are.
template <typename Match>
bool mounts_scan(Match match) {
  FILE *file = std::fopen("/proc/mounts", "re");
  if (!file) return false;
  char line[1024];
  bool done = false;
  while (!done && std::fgets(line, sizeof line, file)) {
    char source[512], target[512];
    // Only the first two whitespace-separated fields are read, each cut to 511 bytes; a line with
    // fewer fields is skipped.
    if (std::sscanf(line, "%511s %511s", source, target) == 2) done = match(source, target);
  }
  std::fclose(file);
  return done;
}

}  // namespace

std::string volume_mount_point(const char *device) {
  std::string point;
  mounts_scan([&](const char *source, const char *target) {
    if (std::strcmp(source, device) != 0) return false;
    point = target;
    return true;
  });
  return point;
}

bool volume_is_mounted(const char *source, const char *target) {
  return mounts_scan([&](const char *s, const char *t) {
    // An empty source or target matches every line, so ("", "/overlay") asks whether anything is
    // mounted on "/overlay".
    return (!*source || std::strcmp(s, source) == 0) && (!*target || std::strcmp(t, target) == 0);
  });
}

int fs_state_get(const char *dir) {
  std::string path = std::string(dir) + "/" + FS_STATE_LINK;
  char target[16] = {};
  // The buffer starts zeroed and readlink gets one byte less than its size, so the target always
  // ends in a NUL.
  ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
  if (length <= 0) return FS_STATE_UNKNOWN;
  char *end = nullptr;
  long state = std::strtol(target, &end, 10);
  // The target must be a whole decimal from 0 to FS_STATE_READY, so "1x", "-1" and "3" all read as
  // FS_STATE_UNKNOWN.
  if (end == target || *end != '\0' || state < 0 || state > FS_STATE_READY)
    return FS_STATE_UNKNOWN;
  return static_cast<int>(state);
}

int fs_state_set(const char *dir, int state) {
  // When the state already matches, nothing is written; setting FS_STATE_UNKNOWN with no link
  // present therefore creates no link.
  if (fs_state_get(dir) == state) return 0;
  std::string path = std::string(dir) + "/" + FS_STATE_LINK;
  std::string fresh = path + ".new";
  std::string value = std::to_string(state);
  // A temporary link left by an interrupted earlier call would make symlink fail, so it is removed
  // first.
  unlink(fresh.c_str());
  // rename replaces the old link in one step, so a reader sees either the old target or the new
  // one, never a missing link.
  if (symlink(value.c_str(), fresh.c_str()) != 0 || rename(fresh.c_str(), path.c_str()) != 0) {
    log_error("failed to set %s to %s: %s (%i)\n", path.c_str(), value.c_str(),
              std::strerror(errno), errno);
    // On failure the temporary is removed, so no ".fs_state.new" stays behind.
    unlink(fresh.c_str());
    return -1;
  }
  return 0;
}
