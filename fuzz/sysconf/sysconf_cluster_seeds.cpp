// Seeds of sysconf_cluster_fuzz: whole store partitions (two clusters of
// 4 KB) as the store's own code leaves them, from the empty store that the
// first run writes on an erased partition through saves and erases:
//   sysconf_cluster_seeds <corpus folder>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../TvxFuzzSeedFile.h"
#include "flash.h"
#include "sysconf_memory_dev.h"

namespace {

TvxFuzzCorpus corpus;

void seed(const memory_dev *dev) {
  corpus.add("store", dev->bytes.data(), dev->bytes.size());
}

void fail(const char *what) {
  std::fprintf(stderr, "sysconf_cluster_seeds: %s failed\n", what);
  std::exit(1);
}

// Loads the store in `mode`, changes one sector (erases it when `text` is
// empty) and saves it back.
void change(sysconf_flash *flash, sysconf_mode mode, const char *name, const std::string &text) {
  sysconf_image image;
  int cluster;
  if (flash_load(flash, mode, &image, &cluster) != 0) fail("load");
  if (text.empty() ? !image_erase(&image, name) : !image_set(&image, name, {text.begin(), text.end()}))
    fail("set");
  if (flash_save(flash, mode, &image, &cluster) != 0) fail("save");
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus>\n", argv[0]);
    return 2;
  }
  corpus.folder = argv[1];
  memory_dev *dev = memory_new(std::vector<uint8_t>(8192, 0xFF));
  sysconf_flash flash;
  flash_attach(&flash, dev);
  flash_recover(&flash);  // the empty store of a new partition
  seed(dev);
  change(&flash, SYSCONF_MODE_DEFAULT, "network", "lan.ip=192.168.1.20\nlan.mask=255.255.255.0\n");
  seed(dev);
  change(&flash, SYSCONF_MODE_DEFAULT, "wireless", "ssid=bridge\nchannel=2\nkey=" + std::string(200, 'k') + "\n");
  change(&flash, SYSCONF_MODE_ACTIVE, "network", "lan.ip=10.0.0.2\n");
  seed(dev);
  for (int slot = 0; slot < 14; ++slot)
    change(&flash, SYSCONF_MODE_DEFAULT, ("s" + std::to_string(slot)).c_str(), std::to_string(slot * 7919));
  seed(dev);  // every slot used
  change(&flash, SYSCONF_MODE_BACKUP, "wireless", "");
  seed(dev);
  flash_detach(&flash);
  return 0;
}
