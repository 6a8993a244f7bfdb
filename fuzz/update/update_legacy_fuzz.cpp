// The legacy image header check alone, as it is applied to a whole file, a
// tar entry or a volume: a valid image has its magic and its data inside.
#include "byte-reader.h"
#include "legacy.h"
#include "update_inner_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > UPDATE_INNER_MAX) return 0;
  std::vector<uint8_t> copy(data, data + size);
  const uint8_t *bytes = copy.data();
  legacy_result result = legacy_check(bytes, size);
  byte_reader header = reader_of(bytes, size);
  uint32_t data_size = 0;
  bool sized = reader_skip(&header, 12) && reader_get_be32(&header, &data_size);
  if (result == LEGACY_VALID &&
      (!legacy_has_magic(bytes, size) || !sized || LEGACY_HEADER_SIZE + data_size > size))
    std::abort();
  return 0;
}
