// Firmware files of any content: format detection, then the detected
// format's handler, and (chosen by the last input byte) one more handler
// on the same bytes, so that every parser meets inputs without its magic.
// Every operation must stay inside the input; data spans must lie inside it
// (or in the handler's own buffer) and a valid file must yield its data.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "detect.h"
#include "image.h"

namespace {

void exercise(const format_handler *handler, const image_file &file) {
  bool valid = handler->verify(file) == 0;
  handler->subformat(file);
  int type = handler->type(file);
  for (int wanted : {IMAGE_TYPE_KERNEL, IMAGE_TYPE_MULTI, IMAGE_TYPE_FILESYSTEM}) {
    image_data data;
    if (!handler->data(file, wanted, &data)) continue;
    bool inside = data.data >= file.data && data.length <= file.length &&
                  size_t(data.data - file.data) <= file.length - data.length;
    bool owned = !data.owned.empty() && data.data == data.owned.data() && data.length == data.owned.size();
    if (!inside && !owned && data.length > 0) abort();
  }
  std::string revision;
  if (handler->revision(file, &revision) && revision.size() > REVISION_MAX) abort();
  if (valid && type == IMAGE_TYPE_INVALID) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (64 << 10)) return 0;  // a gzip bomb of 64 KiB already inflates to 64 MiB
  // A copy of exactly `size` bytes, so that the sanitizer sees any over-read.
  uint8_t *copy = static_cast<uint8_t *>(std::malloc(size ? size : 1));
  if (size) __builtin_memcpy(copy, data, size);
  image_file file = {copy, size};
  int format = update_detect_format(file);
  if (const format_handler *handler = update_find_handler(format)) exercise(handler, file);
  if (size > 0) {
    int other = 1 + data[size - 1] % (FORMAT_COUNT - 1);
    if (other != format) exercise(update_find_handler(other), file);
  }
  std::free(copy);
  return 0;
}
