// UBI volumes, found by the "name" file of each volume under
// "/sys/devices/virtual/ubi"; they always carry ubifs.
#include <dirent.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "fsvolume.h"
#include "logging.h"

LOG_CONTEXT(FSVOLUME);

namespace {

constexpr char UBI_SYSFS[] = "/sys/devices/virtual/ubi";

bool ubi_supported(void) { return volume_fs_supported("ubifs"); }

// The first line of a small sysfs file, without its line end.
std::string sysfs_line(const std::string &path) {
  char text[128] = {};
  FILE *file = std::fopen(path.c_str(), "re");
  if (!file) return {};
  if (!std::fgets(text, sizeof text, file)) text[0] = '\0';
  std::fclose(file);
  text[std::strcspn(text, "\n")] = '\0';
  return text;
}

// Entries of `dir` whose names begin with `prefix`.
template <typename Each>
bool for_each_entry(const std::string &dir, const std::string &prefix, Each each) {
  DIR *handle = opendir(dir.c_str());
  if (!handle) return false;
  bool done = false;
  while (!done) {
    struct dirent *entry = readdir(handle);
    if (!entry) break;
    if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0) done = each(entry->d_name);
  }
  closedir(handle);
  return done;
}

bool ubi_find(const char *name, fs_volume *volume) {
  return for_each_entry(UBI_SYSFS, "ubi", [&](const char *device) {
    std::string device_dir = std::string(UBI_SYSFS) + "/" + device;
    // Volumes are "ubi<N>_<M>" below the device "ubi<N>".
    return for_each_entry(device_dir, std::string(device) + "_", [&](const char *vol) {
      if (sysfs_line(device_dir + "/" + vol + "/name") != name) return false;
      volume->device = std::string("/dev/") + vol;
      return true;
    });
  });
}

int ubi_identify(const fs_volume *) { return FS_UBIFS; }

}  // namespace

const fs_volume_driver ubi_volume_driver = {"ubi", ubi_supported, ubi_find, ubi_identify, nullptr};
