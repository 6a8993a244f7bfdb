// Small text helpers of the simulated module: hex numbers, tokens, dumps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tvxsim {

// A hex number of 1 to a_maxDigits digits (either case, no prefix).
std::optional<uint32_t> parseHex(const std::string &a_text, size_t a_maxDigits = 8);
// Splits at runs of blanks and tabs.
std::vector<std::string> tokens(const std::string &a_line);
// Each byte as two upper-case hex digits and a blank.
std::string hexGroups(const uint8_t *a_bytes, size_t a_count);
// Non-printable characters as \xHH, the backslash doubled.
std::string escape(const std::string &a_text);

}  // namespace tvxsim
