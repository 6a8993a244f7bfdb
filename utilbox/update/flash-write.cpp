#include "flash-write.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "command.h"
#include "mtd.h"
#include "readback.h"
#include "ubi-sysfs.h"
#include "ubi.h"
#include "update-log.h"

namespace {

const char UBI_DEVICES_DIR[] = "/sys/devices/virtual/ubi";

std::string format(const char *pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *pattern, ...) {
  char text[256];
  va_list args;
  va_start(args, pattern);
  std::vsnprintf(text, sizeof text, pattern, args);
  va_end(args);
  return text;
}

// The MTD number of the partition `name`, its "/dev/mtd<N>" made when
// missing; -1 when "/proc/mtd" does not list it.
int find_partition(const std::string &name) {
  int mtd = mtd_find_by_name(name.c_str());
  if (mtd < 0) return -1;
  device_node_ensure(mtd_char_path(mtd), format("/sys/class/mtd/mtd%d/dev", mtd));
  return mtd;
}

int ubi_on(int mtd) {
  int ubi = ubi_device_of_mtd(mtd);
  if (ubi >= 0)
    update_debug("mtd%d is ubi device\n", mtd);
  else
    update_debug("mtd%d is not ubi device\n", mtd);
  return ubi;
}

// The device node of the volume `name` of the UBI device on `mtd`, made
// when missing; empty when there is none.
std::string volume_path(int mtd, const char *name) {
  int ubi = ubi_on(mtd);
  if (ubi < 0) return {};
  std::string dir = format("%s/ubi%d", UBI_DEVICES_DIR, ubi);
  int volume = ubi_volume_by_name(ubi, name, dir.c_str());
  if (volume < 0) return {};
  std::string path = ubi_volume_path(ubi, volume);
  device_node_ensure(path, format("%s/ubi%d_%d/dev", dir.c_str(), ubi, volume));
  return path;
}

// Releases the UBI block device of the volume (a mounted root holds it),
// then pipes the data into ubiupdatevol.
bool update_volume(const std::string &path, const image_data &data) {
  int ubi = -1, volume = -1;
  std::sscanf(path.c_str(), "/dev/ubi%d_%d", &ubi, &volume);
  // The release's own status only says whether a block device was there.
  command_run(format("[ -e \"/dev/ubiblock%d_%d\" ] && {\n\tubiblock -r %s\n}", ubi, volume, path.c_str()).c_str());
  return command_pipe(format("/usr/sbin/ubiupdatevol %s - -s %zu", path.c_str(), data.length).c_str(), data.data,
                      data.length);
}

// Writes one volume of the tar image, with one retry after re-attaching.
bool write_volume(int mtd, const char *name, const image_data &data) {
  std::string path = volume_path(mtd, name);
  if (path.empty()) {
    update_error("null %s ubivol path\n", name);
    return false;
  }
  bool written = update_volume(path, data);
  if (!written) {
    update_error("vol update failed, trying forced re-attach\n");
    command_run(format("/usr/sbin/ubidetach -p /dev/mtd%d;/usr/sbin/ubiattach -p /dev/mtd%d", mtd, mtd).c_str());
    // The device may come back under another number.
    path = volume_path(mtd, name);
    written = !path.empty() && update_volume(path, data);
  }
  if (!written || !readback_device(path.c_str(), data.data, data.length)) {
    update_error("failed to update %s ubivol\n", name);
    return false;
  }
  return true;
}

}  // namespace

std::string flash_partition_name(const char *base, int target) {
  return target > 0 ? format("%s%d", base, target) : base;
}

bool flash_write_raw(int target, const image_data &kernel) {
  if (!kernel.data) {
    update_error("null image data\n");
    return false;
  }
  std::string name = flash_partition_name("firmware", target);
  if (!command_pipe(format("/sbin/mtd write - \"%s\"", name.c_str()).c_str(), kernel.data, kernel.length))
    return false;
  int mtd = find_partition(name);
  if (mtd < 0) {
    update_error("no such mtd partition: '%s'\n", name.c_str());
    return false;
  }
  return readback_device(mtd_char_path(mtd).c_str(), kernel.data, kernel.length);
}

bool flash_write_ubi_volumes(int target, const image_data &kernel, const image_data &rootfs) {
  if (!kernel.data) {
    update_error("null kernel data\n");
    return false;
  }
  if (!rootfs.data) {
    update_error("null rootfs data\n");
    return false;
  }
  std::string name = flash_partition_name("ubi", target);
  int mtd = find_partition(name);
  if (mtd < 0) {
    update_error("no such mtd partition: '%s'\n", name.c_str());
    return false;
  }
  // In dual boot the other bank's UBI device is not attached at boot.
  if (target > 0) command_run(format("/usr/sbin/ubiattach -p /dev/mtd%d", mtd).c_str());
  return write_volume(mtd, "kernel", kernel) && write_volume(mtd, "rootfs", rootfs);
}

bool flash_write_ubi_image(int target, const image_file &file, const image_data &image) {
  std::string name = flash_partition_name("ubi", target);
  int mtd = find_partition(name);
  if (mtd < 0) {
    update_error("no '%s' mtd partition\n", name.c_str());
    return false;
  }
  if (!image.data) {
    update_error("null image data\n");
    return false;
  }
  std::string device = mtd_char_path(mtd);
  if (ubi_on(mtd) >= 0 && !command_run(format("/usr/sbin/ubidetach -p %s", device.c_str()).c_str())) {
    update_error("failed to format '%s' (%s)\n", device.c_str(), "cannot detach");
    return false;
  }
  update_debug("about to format '%s'\n", device.c_str());
  if (!command_pipe(format("/usr/sbin/ubiformat %s -y -f - -S %zu", device.c_str(), image.length).c_str(),
                    image.data, image.length)) {
    update_error("failed to format '%s' (%s)\n", device.c_str(), "ubiformat");
    return false;
  }
  // ubiformat rewrites the erase counters: compare the volumes, not the flash.
  ubi_image volumes;
  if (!ubi_read(file.data, file.length, &volumes) ||
      !command_run(format("/usr/sbin/ubiattach -p %s", device.c_str()).c_str())) {
    update_error("failed to format '%s' (%s)\n", device.c_str(), "cannot attach");
    return false;
  }
  const struct {
    const char *name;
    const std::vector<ubi_span> *blocks;
  } checks[] = {{"kernel", &volumes.kernel}, {"rootfs", &volumes.rootfs}};
  for (const auto &check : checks) {
    std::vector<uint8_t> bytes = ubi_volume_bytes(*check.blocks);
    std::string path = volume_path(mtd, check.name);
    if (path.empty() || !readback_device(path.c_str(), bytes.data(), bytes.size())) {
      update_error("failed to format '%s' (%s)\n", device.c_str(), "read-back");
      return false;
    }
  }
  return true;
}
