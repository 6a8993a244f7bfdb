// The scalar kinds of PDB values (strings and numerics), the only kinds an
// array holds.
#pragma once

#include "TvxPdbValue.h"

class TvxPrimitiveValue : public TvxPdbValue {};
