// Save and load of a 64 KB configuration document through the configuration
// store (cluster write in its three synced steps, cluster read with CRC and
// inflate) against the floor of any such store: compress2 at level 9 of the
// same bytes and one write of the result to the same device. Prints both
// times and their ratio (target: within 1.5).
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "flash.h"

namespace {

constexpr size_t DOCUMENT_SIZE = 64 * 1024;
constexpr uint64_t DEVICE_SIZE = 512 * 1024;
constexpr int ROUNDS = 40;

// A JSON document shaped like the bridge's configuration.
std::vector<uint8_t> config_document() {
  std::string text = "{\n";
  for (int i = 0; text.size() < DOCUMENT_SIZE - 200; ++i)
    text += "    \"interface" + std::to_string(i) + "\": {\"enabled\": " + (i % 3 ? "true" : "false") +
            ", \"mtu\": " + std::to_string(1500 + i % 7 * 4) + ", \"address\": \"10." +
            std::to_string(i % 250) + "." + std::to_string(i * 7 % 250) + ".1/24\", \"vlan\": " +
            std::to_string(i * 13 % 4094) + "},\n";
  text += "    \"end\": true\n}\n";
  text.resize(DOCUMENT_SIZE, ' ');
  return std::vector<uint8_t>(text.begin(), text.end());
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char **argv) {
  std::string path = argc > 1 ? argv[1] : "/dev/shm/sysconf-bench-" + std::to_string(getpid());
  bool temporary = argc <= 1;
  int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
  if (fd < 0 || ftruncate(fd, DEVICE_SIZE) != 0) {
    std::perror(path.c_str());
    return 1;
  }
  std::vector<uint8_t> erased(DEVICE_SIZE, 0xFF);
  if (pwrite(fd, erased.data(), erased.size(), 0) != ssize_t(erased.size())) return 1;
  std::vector<uint8_t> document = config_document();
  // The floor writes to a file of its own on the same file system.
  std::string floor_path = path + ".floor";
  int floor_fd = open(floor_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (floor_fd < 0) {
    std::perror(floor_path.c_str());
    return 1;
  }

  flash_dev *dev = flash_dev_open_path(path.c_str(), DEVICE_SIZE, 65536);
  if (!dev) return 1;
  sysconf_flash flash;
  flash_attach(&flash, dev);
  flash_recover(&flash);
  double store_best = 1e9, floor_best = 1e9;
  size_t packed_size = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    document[round % 100] = uint8_t('a' + round % 26);  // a different save each round
    auto start = std::chrono::steady_clock::now();
    sysconf_image image;
    int cluster;
    if (flash_load(&flash, SYSCONF_MODE_DEFAULT, &image, &cluster) != 0) return 1;
    image_set(&image, "config", document);
    if (flash_save(&flash, SYSCONF_MODE_DEFAULT, &image, &cluster) != 0) return 1;
    sysconf_image loaded;
    if (flash_load(&flash, SYSCONF_MODE_DEFAULT, &loaded, &cluster) != 0 ||
        image_find(&loaded, "config")->data != document)
      return 1;
    store_best = std::min(store_best, seconds_since(start));

    start = std::chrono::steady_clock::now();
    uLongf length = compressBound(uLong(document.size()));
    std::vector<uint8_t> packed(length);
    if (compress2(packed.data(), &length, document.data(), uLong(document.size()), 9) != Z_OK) return 1;
    if (pwrite(floor_fd, packed.data(), length, 0) != ssize_t(length) || fsync(floor_fd) != 0) return 1;
    floor_best = std::min(floor_best, seconds_since(start));
    packed_size = length;
  }
  flash_detach(&flash);
  close(fd);
  close(floor_fd);
  unlink(floor_path.c_str());
  if (temporary) unlink(path.c_str());
  std::printf("document: %zu bytes, compressed %zu bytes, device %s\n", document.size(), packed_size,
              path.c_str());
  std::printf("sysconf save + load:                 %8.1f us (best of %d)\n", store_best * 1e6, ROUNDS);
  std::printf("compress2 level 9 + raw write:       %8.1f us (best of %d)\n", floor_best * 1e6, ROUNDS);
  std::printf("ratio: %.2f (target: within 1.50)\n", store_best / floor_best);
  return 0;
}
