// Visitor over the kinds of PDB values; accept() passes its two arguments on.
#pragma once

class TvxRawValue;
class TvxStringValue;
class TvxNumericValue;
class TvxArrayValue;

class TvxPdbValueVisitor {
public:
  virtual ~TvxPdbValueVisitor() = default;
  virtual void visitRaw(TvxRawValue &a_value, void *a_first, void *a_second) = 0;
  virtual void visitString(TvxStringValue &a_value, void *a_first, void *a_second) = 0;
  virtual void visitNumeric(TvxNumericValue &a_value, void *a_first, void *a_second) = 0;
  virtual void visitArray(TvxArrayValue &a_value, void *a_first, void *a_second) = 0;
};
