// One netlink message of the nl80211 "vendor" group as the event socket
// receives it, through the event interface's message checks (generic
// netlink header and attributes, interface, command, vendor id, event text)
// for interface index 0; a valid event is decoded for a listener as the
// callback of vendorctl does. libnl hands on only messages whose length
// field fits what was received: the length field is set to the input's size.
#include "TvxNl80211VendorEventInterface.h"
#include "TvxVendorEventDecoder.h"
#include "TvxVendorFuzzQuiet.h"

#include <cstdlib>
#include <cstring>
#include <linux/netlink.h>
#include <vector>

namespace {

constexpr size_t RECEIVE_BUFFER = 32768;  // the socket's receive buffer

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *a_data, size_t a_size) {
  if (a_size < NLMSG_HDRLEN || a_size > RECEIVE_BUFFER) return 0;
  std::vector<uint32_t> aligned((a_size + 3) / 4);
  std::memcpy(aligned.data(), a_data, a_size);
  auto *header = reinterpret_cast<nlmsghdr *>(aligned.data());
  header->nlmsg_len = static_cast<uint32_t>(a_size);
  std::vector<uint8_t> event(TVX_EVENT_BUFFER_SIZE);
  size_t size = 0, textLength = 0;
  TvxEventRejection reason = TVX_REJECT_COUNT;
  if (!TvxVendorEventMessageDecode(header, 0, event.data(), size, textLength, reason)) {
    if (reason >= TVX_REJECT_COUNT) std::abort();  // every refusal is counted under a reason
    return 0;
  }
  if (size > TVX_EVENT_BUFFER_SIZE || textLength > TvxNl80211VendorEventInterface::TVX_MAX_EVENT_TEXT) std::abort();
  event.resize(size);  // the decoder may read only what was decoded
  TvxVendorEventListener listener;
  TvxVendorEventDecode(event.data(), event.size(), listener);
  return 0;
}
