// Replies of wpa_supplicant and hostapd as the managed interfaces read them:
// the hex decoding of a MIB value must stay inside the buffer it is given,
// and the STATUS lookup must cope with any text.
#include "TvxCtrlReply.h"
#include "TvxFuzzQuiet.h"

#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *a_data, size_t a_size) {
  const std::string reply(reinterpret_cast<const char *>(a_data), a_size);
  for (uint32_t capacity : {0u, 1u, 4u, 256u}) {
    std::vector<uint8_t> buffer(capacity);
    uint32_t size = capacity, dropped = 0;
    if (TvxCtrlReply::decodeHex(reply, buffer.data(), size, dropped) == TvxCtrlReply::TVX_HEX_OK && size > capacity)
      std::abort();
  }
  std::string value;
  TvxCtrlReply::statusValue(reply, "address", value);
  TvxCtrlReply::statusValue(reply, "bssid[0]", value);
  return 0;
}
