/*
 * Builds the text form of the radio's vendor events and reads hex back. record lays out the
 * 14-byte common header plus payload, hex and fromHex convert between bytes and upper-case hex,
 * text wraps a record's hex into the "TVX EVT" line, and vendorData puts four little-endian bytes
 * before that line. The functions are static and keep no state.
 */
#include "TvxSimEventText.h"

#include <algorithm>
#include <cctype>

TvxSimBytes TvxSimEventText::record(uint8_t a_id, const TvxSimBytes &a_payload) {
  TvxSimBytes bytes(TVX_COMMON_HEADER_SIZE + a_payload.size(), 0);
  // Bytes 8 and 9 hold the payload length low byte first and byte 10 holds the id; every other
  // header byte stays zero. E.g. a 3-byte payload with id 7 gives 17 bytes with bytes[8]=3,
  // bytes[9]=0, bytes[10]=7.
  bytes[8] = static_cast<uint8_t>(a_payload.size());
  bytes[9] = static_cast<uint8_t>(a_payload.size() >> 8);
  bytes[10] = a_id;
  std::copy(a_payload.begin(), a_payload.end(), bytes.begin() + TVX_COMMON_HEADER_SIZE);
  return bytes;
}

std::string TvxSimEventText::hex(const TvxSimBytes &a_bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(a_bytes.size() * 2);
  for (uint8_t byte : a_bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

std::optional<TvxSimBytes> TvxSimEventText::fromHex(const std::string &a_text) {
  // An odd length is rejected first, so a_text[i + 1] never runs past the end in the loop.
  if (a_text.size() % 2 != 0) return std::nullopt;
  TvxSimBytes bytes;
  for (size_t i = 0; i < a_text.size(); i += 2) {
    if (!isxdigit(static_cast<unsigned char>(a_text[i])) ||
        !isxdigit(static_cast<unsigned char>(a_text[i + 1])))
      return std::nullopt;
    // Both characters passed isxdigit, so stoul parses them, in either case.
    bytes.push_back(static_cast<uint8_t>(std::stoul(a_text.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::string TvxSimEventText::text(const TvxSimBytes &a_record, uint32_t a_seq,
                                  uint32_t a_ifindex, std::optional<long> a_digits) {
  std::string digits = hex(a_record);
  // A record shorter than 11 bytes reports id 0.
  uint8_t id = a_record.size() > 10 ? a_record[10] : 0;
  // Without an override the count is the real one, twice the record size.
  long count = a_digits ? *a_digits : static_cast<long>(digits.size());
  return "TVX EVT " + std::to_string(a_seq) + " " + std::to_string(a_ifindex) + " " +
         std::to_string(id) + " " + std::to_string(count) + " " + digits;
}

TvxSimBytes TvxSimEventText::vendorData(uint32_t a_lead, const std::string &a_text) {
  TvxSimBytes bytes;
  // Low byte first: a lead of 0x0102 gives 02 01 00 00.
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(a_lead >> (8 * i)));
  bytes.insert(bytes.end(), a_text.begin(), a_text.end());
  return bytes;
}
