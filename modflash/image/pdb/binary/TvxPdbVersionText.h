// Text form of the PDB version words: "YY.MM.II.II", the four bytes of the
// 32-bit word, most significant first, each as two decimal digits.
#pragma once

#include <cstdint>
#include <string>

inline constexpr const char *TVX_PDB_VERSION_FORMAT = "YY.MM.II.II";

std::string tvxFormatPdbVersion(uint32_t a_word);
// Reads the text form; on failure a_error holds the message.
bool tvxParsePdbVersion(const std::string &a_text, uint32_t &a_word, std::string &a_error);
