// Unsigned numbers given as text (options, sysfs values).
// Defined in utils.cpp with the other small common utilities (context `lib.utils`).
#pragma once

#include <cstdint>

// strtoul/strtoull with base 0 over the whole text. False on an empty text,
// trailing characters, or a range error.
bool utils_parse_u32(const char *text, uint32_t *out);
bool utils_parse_u64(const char *text, uint64_t *out);
