// The attributes of a command reply's vendor data appended to a buffer: the
// first input byte picks the capacity (0 to 255), the rest is the data. The
// buffer is exactly that large, so a write past it is caught.
#include "TvxVendorFuzzQuiet.h"
#include "TvxVendorReply.h"

#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *a_data, size_t a_size) {
  if (a_size == 0) return 0;
  size_t capacity = a_data[0];
  std::unique_ptr<uint8_t[]> buffer(capacity ? new uint8_t[capacity] : nullptr);
  std::vector<uint8_t> data(a_data + 1, a_data + a_size);
  STvxVendorReplyBuffer reply{buffer.get(), capacity, 0};
  TvxVendorReplyAppend(data.data(), data.size(), reply);
  if (reply.size > capacity) __builtin_trap();
  return 0;
}
