// The event text of a vendor event: split, hex-decoded, validated, and a
// valid event decoded by its id for a listener.
#include "TvxVendorEventDecoder.h"
#include "TvxVendorEventText.h"
#include "TvxVendorFuzzQuiet.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *a_data, size_t a_size) {
  // The text as the transport passes it: up to the first NUL, at most 2204 bytes.
  size_t length = strnlen(reinterpret_cast<const char *>(a_data), a_size < 2204 ? a_size : 2204);
  std::vector<char> text(a_data, a_data + length);  // exactly the text, no terminator
  std::vector<uint8_t> event(TVX_EVENT_BUFFER_SIZE);
  size_t size = 0;
  if (TvxVendorEventTextDecode(text.data(), text.size(), event.data(), size) != TvxEventTextResult::Ok) return 0;
  event.resize(size);  // the decoder may read only what was decoded
  TvxVendorEventListener listener;
  TvxVendorEventDecode(event.data(), event.size(), listener);
  return 0;
}
