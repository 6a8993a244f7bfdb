/*
 * Turns the space-separated event text into the binary event. The split walks fields by position,
 * keeps the decimal digit count of field 5 and hex-decodes field 6 into the caller's buffer; the
 * checks at the end make the count, the decoded size and the header's payload length agree.
 */
#include "TvxVendorEventText.h"

#include "TvxVendorEvents.h"
#include "TvxVendorLog.h"

#include <cstdlib>
#include <string>

namespace {

// Zero-based field positions of the digit count and of the hex event.
constexpr int TVX_HEX_FIELD = 6;
constexpr int TVX_DIGITS_FIELD = 5;

// Two digits per byte; digits are not checked (a non-digit counts as 0).
uint8_t nibble(char a_digit) {
  if (a_digit >= '0' && a_digit <= '9') return static_cast<uint8_t>(a_digit - '0');
  if (a_digit >= 'a' && a_digit <= 'f') return static_cast<uint8_t>(a_digit - 'a' + 10);
  if (a_digit >= 'A' && a_digit <= 'F') return static_cast<uint8_t>(a_digit - 'A' + 10);
  return 0;
}

// Odd or too long input is refused before anything is written, so a_out needs
// TVX_EVENT_BUFFER_SIZE bytes; for example "0a0B10" (6 digits) gives the 3 bytes 0x0a 0x0b 0x10.
bool hexToBin(const char *a_hex, size_t a_length, uint8_t *a_out, size_t &a_size) {
  if (a_length % 2 != 0 || a_length > 2 * TVX_EVENT_BUFFER_SIZE) {
    TvxVendorLog(TVX_LOG_ERROR, "Hex to Bin bad input: inlen %u outlen %u", static_cast<unsigned>(a_length),
                 static_cast<unsigned>(TVX_EVENT_BUFFER_SIZE));
    return false;
  }
  for (size_t i = 0; i < a_length; i += 2)
    a_out[i / 2] = static_cast<uint8_t>(nibble(a_hex[i]) << 4 | nibble(a_hex[i + 1]));
  a_size = a_length / 2;
  return true;
}

}  // namespace

TvxEventTextResult TvxVendorEventTextDecode(const char *a_text, size_t a_length, uint8_t *a_event,
                                            size_t &a_size) {
  a_size = 0;
  // -1 marks field 5 as absent, which makes the size check fail.
  long digits = -1;
  bool decoded = false;
  size_t position = 0;
  for (int field = 0;; ++field) {
    while (position < a_length && a_text[position] == ' ') ++position;
    // Trailing spaces end the split here without counting an empty field.
    if (position == a_length) break;
    size_t start = position;
    while (position < a_length && a_text[position] != ' ') ++position;
    size_t length = position - start;
    if (field > TVX_HEX_FIELD) {
      TvxVendorLog(TVX_LOG_ERROR, "Unknown event field %d", field);
      break;
    }
    if (field == TVX_DIGITS_FIELD) {
      // strtol reads a leading decimal number; a field without one gives 0, which fails the size
      // check.
      digits = strtol(std::string(a_text + start, length).c_str(), nullptr, 10);
    } else if (field == TVX_HEX_FIELD) {
      if (!hexToBin(a_text + start, length, a_event, a_size)) {
        TvxVendorLog(TVX_LOG_ERROR, "Failed to parse event value to binary '%.*s' length %d",
                     static_cast<int>(length), a_text + start, static_cast<int>(length));
        return TvxEventTextResult::DecodingError;
      }
      decoded = true;
    }
  }
  if (!decoded) return TvxEventTextResult::ParsingError;
  // Example: a 16-byte event needs field 5 to be 32; under 14 bytes there is no header to read the
  // payload length from.
  if (digits < 0 || static_cast<size_t>(digits) != 2 * a_size || a_size < TVX_COMMON_EVENT_HEADER_SIZE)
    return TvxEventTextResult::InvalidSize;
  // Little-endian u16 at offset 8: bytes 0x0c 0x00 give 12, so at least 26 bytes are needed; extra
  // bytes are accepted.
  size_t payloadLength = a_event[8] | a_event[9] << 8;
  if (a_size < TVX_COMMON_EVENT_HEADER_SIZE + payloadLength) return TvxEventTextResult::InvalidPayloadSize;
  return TvxEventTextResult::Ok;
}
