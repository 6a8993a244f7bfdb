// Strict number texts of the PDB code: hexadecimal and decimal fields taken
// from XML attributes and command line arguments, and the hexadecimal form of
// entry data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Hexadecimal, with an optional "0x"/"0X" prefix, 1 to 8 digits, nothing else.
bool tvxParseHex32(const std::string &a_text, uint32_t &a_value);
// Decimal digits only, value at most a_max.
bool tvxParseDecimal(const std::string &a_text, uint32_t a_max, uint32_t &a_value);
// Two upper-case hexadecimal digits per byte, appended to a_out.
void tvxAppendHex(const uint8_t *a_bytes, size_t a_count, std::string &a_out);
// Hexadecimal digit pairs (either case) to bytes; false on an odd count or a
// character that is not a hexadecimal digit.
bool tvxParseHexPairs(const std::string &a_text, std::vector<uint8_t> &a_bytes);
// Value of a hexadecimal digit, or -1.
int tvxHexDigit(char a_char);
