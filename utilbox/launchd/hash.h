// Jenkins one-at-a-time hash, used for uevent property names and for the
// buckets of the feed subscription table.
#pragma once

#include <cstddef>
#include <cstdint>

inline uint32_t launchd_hash(const char *text, size_t length) {
  uint32_t hash = 0;
  for (size_t i = 0; i < length; ++i) {
    hash += static_cast<unsigned char>(text[i]);
    hash += hash << 10;
    hash ^= hash >> 6;
  }
  hash += hash << 3;
  hash ^= hash >> 11;
  hash += hash << 15;
  return hash;
}
