// Loads files into one memory buffer, in the given order.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

// Fails (with "ERROR: cannot open the file <name>" or "ERROR: cannot open
// file <name>" on a_out) when a file is no regular file or cannot be read,
// when the files hold nothing at all, or when together they exceed a_limit
// bytes (checked before anything is allocated).
bool tvxLoadFiles(const std::vector<std::string> &a_paths, uint64_t a_limit,
                  std::vector<uint8_t> &a_buffer, std::ostream &a_out);
