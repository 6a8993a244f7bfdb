// Number and address forms shared by the event listeners.
#pragma once

#include "TvxVendorEvents.h"

#include <cstddef>
#include <cstdint>
#include <string>

// An SNR in 1/8 dB as dB rounded to two decimals (half away from zero), in
// fixed notation: -3 reads "-0.38".
std::string FormatSnr(int a_eighthsDb);
// "02:a5:c3:00:09:75" (text listener).
std::string FormatMacColonLower(const TvxMacAddress &a_mac);
// "02a5c3000975" (JSON listener).
std::string FormatMacPlainLower(const TvxMacAddress &a_mac);
// "02:A5:C3:00:09:75" from six bytes (aiming listener).
std::string FormatMacColonUpper(const uint8_t *a_mac);
// The length of a_length bytes in base64 with "=" padding.
constexpr size_t Base64Length(size_t a_length) { return (a_length + 2) / 3 * 4; }
// Standard base64 with "=" padding at a_out (Base64Length(a_length)
// bytes); the end of what was written.
char *EncodeBase64(const uint8_t *a_data, size_t a_length, char *a_out);
// Wall-clock milliseconds, 0 when the clock cannot be read.
long long WallClockMs();
