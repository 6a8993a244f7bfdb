// Seeds of update_format_fuzz: one small firmware file of each format and
// sub-format, made by the real tools in the scratch folder.
//   update_fuzz_seeds <corpus folder> <scratch folder>
#include <cstdio>
#include <string>

#include "fixtures.h"

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <corpus> <scratch>\n", argv[0]);
    return 2;
  }
  std::string corpus = argv[1], dir = argv[2];
  fixture_kernel(dir, 700);
  fixture_squashfs(dir, 300);
  const std::string made[] = {
      fixture_legacy(dir, FIXTURE_REVISION),
      fixture_fit(dir, FIXTURE_REVISION, "crc32 sha1 sha256", true),
      fixture_fit_squashfs(dir, FIXTURE_REVISION),
      fixture_tar(dir, FIXTURE_REVISION, false),
      fixture_tar(dir, FIXTURE_REVISION, true),
      fixture_targz(dir, FIXTURE_PRODUCT),
      fixture_cvimg(dir, FIXTURE_REVISION),
      fixture_ubi(dir, FIXTURE_REVISION, true),
      fixture_ubi(dir, FIXTURE_REVISION, false),
  };
  int index = 0;
  for (const std::string &path : made)
    fixture_write(corpus + "/seed-" + std::to_string(index++), fixture_read(path));
  return 0;
}
