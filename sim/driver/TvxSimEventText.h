// The radio's vendor events as the driver puts them into
// NL80211_ATTR_VENDOR_DATA: 4 bytes (here the event id, u32 little-endian),
// then the text "TVX EVT <seq> <ifindex> <id> <digits> <HEX>", where field 5
// is the number of hex digits of field 6 and field 6 is the event record in
// upper-case hex. The record is the 14-byte common header (8 zero bytes,
// u16 payload length, u8 event id, 3 zero bytes) and the payload.
#pragma once

#include "TvxSimNlMessage.h"

#include <cstdint>
#include <optional>
#include <string>

class TvxSimEventText {
public:
  static constexpr size_t TVX_COMMON_HEADER_SIZE = 14;

  static TvxSimBytes record(uint8_t a_id, const TvxSimBytes &a_payload);
  static std::string hex(const TvxSimBytes &a_bytes);
  // Hex digits to bytes; nothing when the text is odd or not hex.
  static std::optional<TvxSimBytes> fromHex(const std::string &a_text);
  // The event text of a record; a_digits overrides field 5.
  static std::string text(const TvxSimBytes &a_record, uint32_t a_seq, uint32_t a_ifindex,
                          std::optional<long> a_digits = std::nullopt);
  // The vendor data: the 4 leading bytes and the text.
  static TvxSimBytes vendorData(uint32_t a_lead, const std::string &a_text);
};
