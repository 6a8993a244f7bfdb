// Test fixture: a configuration store on an emulated NOR partition.
#pragma once

#include <malloc.h>

#include <string>
#include <vector>

#include "flash.h"
#include "nor-flash.h"

// zlib's deflate state is larger than malloc's trim threshold: keep the heap
// from shrinking and growing again on every compression.
inline const bool KEEP_HEAP = mallopt(M_TRIM_THRESHOLD, 64 << 20) && mallopt(M_MMAP_THRESHOLD, 64 << 20);

struct nor_store {
  nor_flash *nor;
  sysconf_flash flash;
  nor_store(uint64_t size, uint32_t erase_size) : nor(nor_flash_new(size, erase_size)) {
    flash_attach(&flash, nor);
  }
  ~nor_store() { flash_detach(&flash); }
  nor_store(const nor_store &) = delete;
  nor_store &operator=(const nor_store &) = delete;
};

inline std::vector<uint8_t> bytes_of(const std::string &text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// An image's sectors as "name=content;" in slot order.
inline std::string describe_image(const sysconf_image &image) {
  std::string text;
  for (const sysconf_sector &sector : image.slots)
    if (sector.used)
      text += sector.name + "=" + std::string(sector.data.begin(), sector.data.end()) + ";";
  return text;
}

// The sectors of the store loaded in `mode`, "!" when it cannot be loaded.
inline std::string describe(sysconf_flash *flash, sysconf_mode mode) {
  sysconf_image image;
  int cluster;
  if (flash_load(flash, mode, &image, &cluster) != 0) return "!";
  return describe_image(image);
}
