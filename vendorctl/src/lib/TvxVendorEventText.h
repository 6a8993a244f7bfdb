// The event text inside a vendor event's NL80211_ATTR_VENDOR_DATA (after its
// 4 leading bytes): fields separated by spaces; fields 0 to 4 are not
// interpreted, field 5 is the decimal number of hex digits in field 6, and
// field 6 is the binary event (STvxVendorEvent) in hex, two digits per byte.
// A field after field 6 is logged ("Unknown event field %d") and ends the
// split.
#pragma once

#include <cstddef>
#include <cstdint>

enum class TvxEventTextResult {
  Ok,
  ParsingError,        // no field 6
  DecodingError,       // field 6 odd or longer than 2048 digits
  InvalidSize,         // field 5 negative or not twice the size, or under 14 bytes
  InvalidPayloadSize,  // fewer bytes than the header's payload length says
};

constexpr size_t TVX_EVENT_BUFFER_SIZE = 1024;

// Decodes a_text (a_length bytes, no NUL inside) into a_event, which holds
// TVX_EVENT_BUFFER_SIZE bytes; a_size is the decoded size.
TvxEventTextResult TvxVendorEventTextDecode(const char *a_text, size_t a_length, uint8_t *a_event,
                                            size_t &a_size);
