// The FIT device tree check alone (header, structure, required properties,
// every sub-image's hashes), then, on a sound tree, the sub-image lookup
// that the handlers use for "kernel", "rootfs" and "info".
#include "fit.h"
#include "update_inner_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > UPDATE_INNER_MAX) return 0;
  std::vector<uint8_t> copy(data, data + size);
  const uint8_t *bytes = copy.data();
  bool valid = fit_verify_tree(bytes, size) == 0;
  if (valid && !fit_is_tree(bytes, size)) std::abort();
  if (!fit_is_tree(bytes, size)) return 0;
  for (const char *name : {"kernel", "rootfs", "info"}) {
    image_data sub;
    if (fit_subimage(bytes, name, &sub)) update_inner_inside(sub.data, sub.length, bytes, size);
  }
  return 0;
}
