// The tar walk alone: the whole walk, then the entries a tar firmware
// names ("kernel", "root", "CONTROL"). A found entry lies inside the input.
#include "tar.h"
#include "update_inner_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > UPDATE_INNER_MAX) return 0;
  std::vector<uint8_t> copy(data, data + size);
  const uint8_t *bytes = copy.data();
  tar_entry entry = {};
  if (tar_find(bytes, size, nullptr, &entry) == TAR_FOUND) std::abort();  // no name: never found
  for (const char *part : {"kernel", "root", "CONTROL"}) {
    entry = {};
    if (tar_find(bytes, size, part, &entry) == TAR_FOUND) update_inner_inside(entry.data, entry.length, bytes, size);
  }
  return 0;
}
