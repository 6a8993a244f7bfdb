// Keys and merging of PDB elements.
//
// Every element that can meet a second description of itself (a repeated id
// in a binary body, a repeated element in an XML batch) has a key. A parent
// keeps its children in insertion order with an index by key: adding a child
// whose key is new appends it; adding one whose key exists merges the new
// child into the existing one and drops it. Merging B into A moves each child
// of B that A lacks, and merges the others recursively; a right-hand child
// that still holds items afterwards makes the merge fail.
#pragma once

#include "TvxKeyedList.h"

#include <string>

class TvxMergeable {
public:
  virtual ~TvxMergeable() = default;
  // Key of the element that holds this one (empty when none).
  virtual std::string parentKey() const { return {}; }
  virtual std::string key() const = 0;
};
