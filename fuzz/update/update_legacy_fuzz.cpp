// The legacy image header check alone, as it is applied to a whole file, a
// tar entry or a volume: a valid image has its magic and its data inside.
#include "digest.h"
#include "legacy.h"
#include "update_inner_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > UPDATE_INNER_MAX) return 0;
  std::vector<uint8_t> copy(data, data + size);
  const uint8_t *bytes = copy.data();
  legacy_result result = legacy_check(bytes, size);
  if (result == LEGACY_VALID &&
      (!legacy_has_magic(bytes, size) || LEGACY_HEADER_SIZE + be32(bytes + 12) > size))
    std::abort();
  return 0;
}
