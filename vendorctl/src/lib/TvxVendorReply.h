// Reply parsing of vendor commands. The reply's NL80211_ATTR_VENDOR_DATA is
// a sequence of attributes; their payloads are appended to the caller's
// buffer in order while each fits (used size below capacity and payload no
// larger than the free space). The first one that does not fit, or has no
// data, ends the parse: a 4-byte zero payload without a reply buffer
// (capacity 0) silently, anything else with the "buffer_append error" line.
// Nothing is ever written past the capacity.
#pragma once

#include <cstddef>
#include <cstdint>

struct STvxVendorReplyBuffer {
  uint8_t *data = nullptr;
  size_t capacity = 0;
  size_t size = 0;
  bool vendorData = false;  // a reply carried NL80211_ATTR_VENDOR_DATA
};

// a_data/a_length: the payload of NL80211_ATTR_VENDOR_DATA.
void TvxVendorReplyAppend(const uint8_t *a_data, size_t a_length, STvxVendorReplyBuffer &a_buffer);

// The valid-message handler of a command exchange (libnl callback; the
// argument is an STvxVendorReplyBuffer).
struct nl_msg;
int TvxVendorReplyHandler(nl_msg *a_message, void *a_buffer);
