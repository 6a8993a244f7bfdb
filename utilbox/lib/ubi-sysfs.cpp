// UBI devices and volumes found through sysfs, and device nodes made from
// their sysfs numbers.
#include "ubi-sysfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "small-file.h"

namespace {

// The first line of a small sysfs file, without its line end; false when
// it cannot be read.
bool sysfs_line(const std::string &path, std::string *line) {
  char text[256];
  if (small_file_text(path.c_str(), text, sizeof text) < 0) return false;
  line->assign(text, std::strcspn(text, "\n"));
  return true;
}

// Calls `each(entry name, first number, second number)` for the entries
// of `dir` that read wholly as `pattern` ("ubi%d%n" or "ubi%d_%d%n");
// stops at the first call that returns true.
template <typename Each>
bool for_each_ubi_entry(const char *dir, bool volumes, Each each) {
  DIR *handle = opendir(dir);
  if (!handle) return false;
  bool done = false;
  for (dirent *entry; !done && (entry = readdir(handle)) != nullptr;) {
    int first = -1, second = -1, consumed = 0;
    int matched = volumes ? std::sscanf(entry->d_name, "ubi%d_%d%n", &first, &second, &consumed)
                          : std::sscanf(entry->d_name, "ubi%d%n", &first, &consumed);
    if (matched != (volumes ? 2 : 1) || entry->d_name[consumed] != '\0') continue;
    done = each(entry->d_name, first, second);
  }
  closedir(handle);
  return done;
}

}  // namespace

int ubi_device_of_mtd(int mtd, const char *class_dir) {
  int found = -1;
  for_each_ubi_entry(class_dir, false, [&](const char *entry, int number, int) {
    std::string text;
    if (!sysfs_line(std::string(class_dir) + "/" + entry + "/mtd_num", &text)) return false;
    if (text != std::to_string(mtd)) return false;
    found = number;
    return true;
  });
  return found;
}

int ubi_volume_by_name(int ubi, const char *name, const char *dir) {
  int found = -1;
  for_each_ubi_entry(dir, true, [&](const char *entry, int device, int volume) {
    std::string text;
    if (device != ubi || !sysfs_line(std::string(dir) + "/" + entry + "/name", &text) || text != name)
      return false;
    found = volume;
    return true;
  });
  return found;
}

std::string ubi_volume_path(int ubi, int volume) {
  return "/dev/ubi" + std::to_string(ubi) + "_" + std::to_string(volume);
}

bool device_node_ensure(const std::string &path, const std::string &dev_file) {
  struct stat info;
  if (stat(path.c_str(), &info) == 0) return true;
  std::string text;
  unsigned major_number, minor_number;
  if (!sysfs_line(dev_file, &text) || std::sscanf(text.c_str(), "%u:%u", &major_number, &minor_number) != 2)
    return false;
  return mknod(path.c_str(), S_IFCHR | 0600, makedev(major_number, minor_number)) == 0;
}
