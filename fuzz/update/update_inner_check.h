// What the targets of the updater's inner parsers share: a copy of exactly
// the input's bytes (so that the sanitizer sees any over-read) and the check
// that a data span lies inside what the parser was given.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "TvxFuzzCloseOutput.h"

// At most 256 KiB: a UBI image of a few 16 KiB eraseblocks, a small tar.
inline constexpr size_t UPDATE_INNER_MAX = 256 << 10;

inline void update_inner_inside(const uint8_t *span, size_t length, const uint8_t *data, size_t size) {
  if (length == 0) return;
  if (span < data || length > size || size_t(span - data) > size - length) std::abort();
}
