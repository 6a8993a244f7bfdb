// Seeds of the inner parser targets, made by the real tools:
//   update_inner_seeds fit|tar|ubi|legacy <corpus folder> <scratch folder>
// fit: mkimage FITs (hashes of each algorithm, with a root file system, with
// an info sub-image) and the device tree of a UBI kernel volume; tar: the tar
// firmware files; ubi: ubinize images; legacy: a mkimage legacy image.
#include <cstdio>
#include <string>
#include <vector>

#include "fixtures.h"

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s fit|tar|ubi|legacy <corpus> <scratch>\n", argv[0]);
    return 2;
  }
  std::string kind = argv[1], corpus = argv[2], dir = argv[3];
  fixture_kernel(dir, 700);
  fixture_squashfs(dir, 300);
  std::vector<std::string> made;
  if (kind == "fit") {
    made = {fixture_fit(dir, FIXTURE_REVISION, "crc32 sha1 sha256", true),
            fixture_fit(dir, FIXTURE_REVISION, "sha1", false, "kernel-only.itb"),
            fixture_fit_squashfs(dir, FIXTURE_REVISION)};
    fixture_ubi(dir, FIXTURE_REVISION, true);
    made.push_back(dir + "/ubi-kernel.dtb");
  } else if (kind == "tar") {
    made = {fixture_tar(dir, FIXTURE_REVISION, false), fixture_tar(dir, FIXTURE_REVISION, true)};
  } else if (kind == "ubi") {
    made = {fixture_ubi(dir, FIXTURE_REVISION, true), fixture_ubi(dir, FIXTURE_REVISION, false)};
  } else if (kind == "legacy") {
    made = {fixture_legacy(dir, FIXTURE_REVISION)};
  } else {
    return 2;
  }
  int index = 0;
  for (const std::string &path : made)
    fixture_write(corpus + "/seed-" + std::to_string(index++), fixture_read(path));
  return 0;
}
