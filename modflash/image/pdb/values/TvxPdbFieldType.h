// Description of a PDB field's type, supplied by the caller when entry bytes
// are decoded into a typed value.
#pragma once

#include <cstdint>

class TvxPdbFieldType {
public:
  virtual ~TvxPdbFieldType() = default;
  // Type code (0 raw, 1 numeric, 2 string, 3 array) and its flag: the
  // unsigned flag of a numeric, the UTF-16 flag of a string, the element
  // count of an array.
  virtual bool primaryType(uint32_t &a_type, uint32_t &a_flag) const = 0;
  // Arrays only: element type (1 or 2), element flag and width in bytes.
  virtual bool secondaryType(uint32_t &a_type, uint32_t &a_flag, uint32_t &a_width) const = 0;
};

// A field type given by plain numbers.
class TvxPdbFieldTypeSpec : public TvxPdbFieldType {
public:
  TvxPdbFieldTypeSpec(uint32_t a_type, uint32_t a_flag) : m_type(a_type), m_flag(a_flag) {}
  TvxPdbFieldTypeSpec(uint32_t a_type, uint32_t a_flag, uint32_t a_elementType,
                      uint32_t a_elementFlag, uint32_t a_elementWidth)
      : m_type(a_type), m_flag(a_flag), m_hasSecondary(true), m_elementType(a_elementType),
        m_elementFlag(a_elementFlag), m_elementWidth(a_elementWidth) {}

  bool primaryType(uint32_t &a_type, uint32_t &a_flag) const override {
    a_type = m_type;
    a_flag = m_flag;
    return true;
  }
  bool secondaryType(uint32_t &a_type, uint32_t &a_flag, uint32_t &a_width) const override {
    if (!m_hasSecondary) return false;
    a_type = m_elementType;
    a_flag = m_elementFlag;
    a_width = m_elementWidth;
    return true;
  }

private:
  uint32_t m_type;
  uint32_t m_flag;
  bool m_hasSecondary = false;
  uint32_t m_elementType = 0;
  uint32_t m_elementFlag = 0;
  uint32_t m_elementWidth = 0;
};
