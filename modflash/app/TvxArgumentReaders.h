// Strict readers for the numbers and byte strings typed on the command line.
// Each takes the whole text or rejects it: nothing is read past the text and
// nothing is stored on failure.
#pragma once

#include "STvxAddressRange.h"

#include <cstdint>
#include <string_view>
#include <vector>

// Hexadecimal with an optional "0x"/"0X", at least one digit, at most a_max.
bool tvxReadHex(std::string_view a_text, uint32_t a_max, uint32_t &a_value);

// Plain decimal digits, at most a_max.
bool tvxReadDecimal(std::string_view a_text, uint32_t a_max, uint32_t &a_value);

// Pairs of hexadecimal digits (either case), one byte per pair in the order
// typed. An odd number of digits or any other character is rejected.
bool tvxReadHexBytes(std::string_view a_text, std::vector<uint8_t> &a_bytes);

// "<start>:<length>", each part hexadecimal as tvxReadHex reads it.
bool tvxReadRange(std::string_view a_text, STvxAddressRange &a_range);
