// The UBI walk alone: eraseblock size, every erase-counter and volume
// identifier header, the volume table of the layout volume and the block
// lists of "kernel" and "rootfs". Every block lies inside the input, and a
// volume's bytes are its blocks' bytes.
#include "ubi.h"
#include "update_inner_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > UPDATE_INNER_MAX) return 0;
  std::vector<uint8_t> copy(data, data + size);
  const uint8_t *bytes = copy.data();
  ubi_image image;
  if (!ubi_read(bytes, size, &image)) return 0;
  for (const std::vector<ubi_span> *volume : {&image.kernel, &image.rootfs}) {
    size_t total = 0;
    for (const ubi_span &block : *volume) {
      update_inner_inside(block.data, block.length, bytes, size);
      total += block.length;
    }
    if (ubi_volume_bytes(*volume).size() != total) std::abort();
  }
  return 0;
}
