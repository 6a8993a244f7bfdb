// Header V2 ("Version2"): data size in DataSize, a PDB version in word 6.
#pragma once

#include "TvxPdbHeader.h"

class TvxPdbHeaderV2 : public TvxPdbHeader {
public:
  explicit TvxPdbHeaderV2(uint32_t a_signature) : TvxPdbHeader(a_signature) {}
  const TvxPdbHeaderLayout &layout() const override;
};
