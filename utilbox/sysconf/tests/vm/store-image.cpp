// Host side of the virtual machine tests of `sysconf`: the store library
// in process, on partition images that the guest reads or has written.
//
//   sysconf-store-image write IMAGE SIZE ERASE_SIZE NAME=FILE...
//     lays out a fresh store on an erased image and saves each sector in
//     turn (one default-mode save per sector), then writes the image.
//   sysconf-store-image read IMAGE ERASE_SIZE MODE DIR
//     loads the store in MODE ("default" or "backup"), prints the serials
//     of both clusters and "NAME SIZE" per sector, and writes each sector's
//     bytes to DIR/NAME for a byte-for-byte comparison.
// Exit status 0, or 1 with the reason on standard error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "flash.h"
#include "nor-flash.h"

namespace {

int failed(const std::string &reason) {
  std::fprintf(stderr, "sysconf-store-image: %s\n", reason.c_str());
  return 1;
}

bool read_file(const std::string &path, std::string *bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool write_file(const std::string &path, const void *data, size_t length) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char *>(data), std::streamsize(length));
  return bool(out.flush());
}

int write_image(int argc, char **argv) {
  const std::string image_path = argv[2];
  nor_flash *nor = nor_flash_new(std::strtoull(argv[3], nullptr, 0), uint32_t(std::strtoul(argv[4], nullptr, 0)));
  sysconf_flash flash;
  flash_attach(&flash, nor);
  flash_recover(&flash);
  int status = 0;
  for (int i = 5; i < argc && status == 0; ++i) {
    std::string sector_argument = argv[i], data;
    size_t equals = sector_argument.find('=');
    sysconf_image image;
    int cluster;
    if (equals == std::string::npos || !read_file(sector_argument.substr(equals + 1), &data))
      status = failed("cannot read the sector " + sector_argument);
    else if (flash_load(&flash, SYSCONF_MODE_DEFAULT, &image, &cluster) != 0 ||
             !image_set(&image, sector_argument.substr(0, equals).c_str(), {data.begin(), data.end()}) ||
             flash_save(&flash, SYSCONF_MODE_DEFAULT, &image, &cluster) != 0)
      status = failed("cannot save the sector " + sector_argument);
  }
  if (status == 0 && !write_file(image_path, nor->bytes.data(), nor->bytes.size()))
    status = failed("cannot write " + image_path);
  flash_detach(&flash);
  return status;
}

int read_image(char **argv) {
  std::string bytes;
  if (!read_file(argv[2], &bytes)) return failed(std::string("cannot read ") + argv[2]);
  const std::string mode = argv[4], dir = argv[5];
  if (mode != "default" && mode != "backup") return failed("unknown mode " + mode);
  nor_flash *nor = nor_flash_new(bytes.size(), uint32_t(std::strtoul(argv[3], nullptr, 0)));
  nor->bytes.assign(bytes.begin(), bytes.end());
  sysconf_flash flash;
  flash_attach(&flash, nor);
  uint32_t serials[2];
  sysconf_image image;
  int cluster;
  int status = 0;
  if (!flash_read_serials(&flash, serials))
    status = failed("cannot read the start headers");
  else if (flash_load(&flash, mode == "backup" ? SYSCONF_MODE_BACKUP : SYSCONF_MODE_DEFAULT, &image,
                      &cluster) != 0)
    status = failed("cannot load cluster " + std::to_string(cluster));
  if (status == 0) {
    std::printf("serials %u %u\n", serials[0], serials[1]);
    for (const sysconf_sector &sector : image.slots) {
      if (!sector.used) continue;
      std::printf("%s %zu\n", sector.name.c_str(), sector.data.size());
      if (!write_file(dir + "/" + sector.name, sector.data.data(), sector.data.size()))
        status = failed("cannot write " + dir + "/" + sector.name);
    }
  }
  flash_detach(&flash);
  return status;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc >= 5 && std::strcmp(argv[1], "write") == 0) return write_image(argc, argv);
  if (argc == 6 && std::strcmp(argv[1], "read") == 0) return read_image(argv);
  std::fprintf(stderr,
               "usage: sysconf-store-image write IMAGE SIZE ERASE_SIZE NAME=FILE...\n"
               "       sysconf-store-image read IMAGE ERASE_SIZE default|backup DIR\n");
  return 2;
}
