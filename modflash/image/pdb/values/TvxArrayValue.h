// An ordered list of strings or numerics. Text form: the elements' texts
// joined by ", ". The binary image is the elements' images one after the
// other; a field longer than that is filled up with zero elements of the
// last element's size.
#pragma once

#include "TvxPrimitiveValue.h"

#include <vector>

class TvxArrayValue : public TvxPdbValue {
public:
  // Adds an element; a null element is refused.
  bool add(std::unique_ptr<TvxPrimitiveValue> a_value);
  const std::vector<std::unique_ptr<TvxPrimitiveValue>> &elements() const { return m_elements; }
  uint32_t count() const { return static_cast<uint32_t>(m_elements.size()); }

  // How decode() cuts a field: element type (numeric or string), element
  // flag, element width and the element count of the field type.
  void setLayout(uint32_t a_type, uint32_t a_flag, uint32_t a_width, uint32_t a_count) {
    m_elementType = a_type;
    m_elementFlag = a_flag;
    m_elementWidth = a_width;
    m_declaredCount = a_count;
  }
  // The reason of the last failed decode.
  const std::string &decodeError() const { return m_decodeError; }

  void accept(TvxPdbValueVisitor &a_visitor, void *a_first, void *a_second) override;
  uint32_t type() const override { return TVX_VALUE_ARRAY; }
  std::string toText() const override;
  // Every element must have been encoded; their images are taken over.
  bool encode(uint32_t a_width) override;
  bool decode(const uint8_t *a_bytes, uint32_t a_length) override;

private:
  std::vector<std::unique_ptr<TvxPrimitiveValue>> m_elements;
  uint32_t m_elementType = TVX_VALUE_NUMERIC;
  uint32_t m_elementFlag = 0;
  uint32_t m_elementWidth = 0;
  uint32_t m_declaredCount = 0;
  std::string m_decodeError;
};
