// Makes the firmware files of the virtual machine test in one folder, with
// the bytes each must leave in the target bank beside them:
//   legacy.img                  a legacy image (the raw bank gets the whole file)
//   tar.img, tar-kernel.bin,    a tar image and its kernel and root
//   tar-rootfs.bin              file-system entries (the two UBI volumes)
//   ubi.img, ubi-kernel.vol,    a UBI image and the contents of its
//   ubi-rootfs.vol              "kernel" and "rootfs" volumes
//   old-raw.bin, old-kernel.bin, old-rootfs.bin  what the running bank holds
//   vm-images <folder>
#include <cstdio>
#include <string>

#include "fixtures.h"
#include "image.h"
#include "tar.h"
#include "ubi.h"

namespace {

void write_data(const std::string &path, const image_data &data) {
  fixture_write(path, std::vector<uint8_t>(data.data, data.data + data.length));
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vm-images <folder>\n");
    return 2;
  }
  std::string dir = argv[1];
  fixture_kernel(dir, 150000);
  fixture_squashfs(dir, 60000);
  fixture_legacy(dir, FIXTURE_REVISION);  // "legacy.img"

  std::vector<uint8_t> tar = fixture_read(fixture_tar(dir, FIXTURE_REVISION, true));
  fixture_write(dir + "/tar.img", tar);
  image_file tar_file = {tar.data(), tar.size()};
  image_data kernel, rootfs;
  if (!TAR_HANDLER.data(tar_file, IMAGE_TYPE_KERNEL, &kernel) ||
      !TAR_HANDLER.data(tar_file, IMAGE_TYPE_FILESYSTEM, &rootfs)) {
    std::fprintf(stderr, "vm-images: the tar image has no kernel or root entry\n");
    return 1;
  }
  write_data(dir + "/tar-kernel.bin", kernel);
  write_data(dir + "/tar-rootfs.bin", rootfs);

  std::vector<uint8_t> ubi = fixture_read(fixture_ubi(dir, FIXTURE_REVISION, true));
  fixture_write(dir + "/ubi.img", ubi);
  ubi_image volumes;
  if (!ubi_read(ubi.data(), ubi.size(), &volumes)) {
    std::fprintf(stderr, "vm-images: the UBI image does not read\n");
    return 1;
  }
  fixture_write(dir + "/ubi-kernel.vol", ubi_volume_bytes(volumes.kernel));
  fixture_write(dir + "/ubi-rootfs.vol", ubi_volume_bytes(volumes.rootfs));

  fixture_write(dir + "/old-raw.bin", fixture_bytes(200000, 7));
  fixture_write(dir + "/old-kernel.bin", fixture_bytes(40000, 8));
  fixture_write(dir + "/old-rootfs.bin", fixture_bytes(90000, 9));
  return 0;
}
