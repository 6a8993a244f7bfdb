// Replies of wpa_supplicant and hostapd as the managed interfaces read them.
//
// The stock daemons answer a VENDOR command with the data of the driver's
// reply (the payloads of its nested attributes) as hex text, two digits per
// byte, without a line end: a MIB query gets the value, a MIB set or a reset
// an empty answer. "FAIL" and a line end when the daemon or the driver
// refused. STATUS answers "key=value" lines.
#pragma once

#include <cstdint>
#include <string>

class TvxCtrlReply {
public:
  enum Hex : int {
    TVX_HEX_OK = 0,
    TVX_HEX_REFUSED,    // "FAIL..." or "UNKNOWN COMMAND"
    TVX_HEX_TRUNCATED,  // odd length, or more than the buffer holds
    TVX_HEX_NOT_HEX,    // a character that is not a hex digit
  };

  // Decodes a_reply into a_buffer. a_size: the buffer's capacity on entry,
  // the value's length on TVX_HEX_OK. a_dropped: the hex characters that do
  // not fit (or the lone last digit) on TVX_HEX_TRUNCATED.
  static Hex decodeHex(const std::string &a_reply, uint8_t *a_buffer, uint32_t &a_size, uint32_t &a_dropped);
  // The value of the first line "a_key=value" (the key compared whole).
  static bool statusValue(const std::string &a_reply, const char *a_key, std::string &a_value);
  // The reply starts with "OK".
  static bool ok(const char *a_reply);
  // The daemon carried out a VENDOR command whose answer holds no value (MIB
  // set, reset): hex text, empty included, or a reply starting with "OK".
  // "FAIL", "UNKNOWN COMMAND" and anything else are refusals.
  static bool vendorDone(const std::string &a_reply);
};
