// UTF-8 and UTF-16LE conversions (through iconv); invalid sequences fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

bool tvxUtf16LeToUtf8(const uint8_t *a_bytes, size_t a_count, std::string &a_text);
bool tvxUtf8ToUtf16Le(const std::string &a_text, std::vector<uint8_t> &a_bytes);
