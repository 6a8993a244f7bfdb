// Header V1 ("Legacy_version1"): data size in ImageSize, a write count in
// word 6.
#pragma once

#include "TvxPdbHeader.h"

class TvxPdbHeaderV1 : public TvxPdbHeader {
public:
  explicit TvxPdbHeaderV1(uint32_t a_signature) : TvxPdbHeader(a_signature) {}
  const TvxPdbHeaderLayout &layout() const override;
};
