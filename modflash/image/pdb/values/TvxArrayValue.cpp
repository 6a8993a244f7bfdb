/*
 * Holds primitive elements in order. encode copies the elements' already encoded images one after
 * another into a buffer of the requested width, requires any space left over to be whole multiples
 * of the last element's size, and only then takes over by releasing each element's buffer. decode
 * rebuilds the elements from fixed-width slices, using the element type, flag, width and declared
 * count held in its members, and leaves a message in m_decodeError when it fails. toText joins
 * element texts with ", ".
 */
#include "TvxArrayValue.h"

#include "TvxLog.h"
#include "TvxNumericValue.h"
#include "TvxPdbValueVisitor.h"
#include "TvxStringValue.h"

#include <cstring>

namespace {

// "<first> of <second>", the position texts of decode errors.
std::string of(uint32_t a_first, uint32_t a_second) {
  return std::to_string(a_first) + " of " + std::to_string(a_second);
}

}  // namespace

// Null elements are refused so that encode and toText can dereference every entry.
bool TvxArrayValue::add(std::unique_ptr<TvxPrimitiveValue> a_value) {
  if (!a_value) {
    TVX_LOG_ERROR("Cannot add NULL primitive value to array");
    return false;
  }
  m_elements.push_back(std::move(a_value));
  return true;
}

void TvxArrayValue::accept(TvxPdbValueVisitor &a_visitor, void *a_first, void *a_second) {
  a_visitor.visitArray(*this, a_first, a_second);
}

std::string TvxArrayValue::toText() const {
  std::string text;
  for (size_t i = 0; i < m_elements.size(); ++i) {
    if (i != 0) text += ", ";
    text += m_elements[i]->toText();
  }
  return text;
}

// Every element must be encoded before this call. Example: two 2-byte elements at width 8 fill
// bytes 0..3, and the remaining 4 are a multiple of 2, so they stay zero because make_unique
// value-initialises the array. At width 7 the remainder of 3 is refused.
bool TvxArrayValue::encode(uint32_t a_width) {
  releaseBuffer();
  auto buffer = std::make_unique<uint8_t[]>(a_width);
  uint32_t offset = 0;
  uint32_t lastSize = 0;
  for (uint32_t i = 0; i < m_elements.size(); ++i) {
    const TvxPrimitiveValue &element = *m_elements[i];
    if (element.buffer() == nullptr) {
      TVX_LOG_ERROR("Failed to allocate for array subelement %u", i);
      return false;
    }
    // The check subtracts from a_width rather than adding to offset, and it keeps offset at or
    // below a_width, so the subtraction cannot wrap.
    if (element.size() > a_width - offset) {
      TVX_LOG_ERROR("Unable to fill TvxArrayValue %u bytes at %u, > total data size %u at sub "
                    "element %u",
                    element.size(), offset, a_width, i);
      return false;
    }
    if (element.size() != 0) std::memcpy(buffer.get() + offset, element.buffer(), element.size());
    offset += element.size();
    lastSize = element.size();
  }
  uint32_t remainder = a_width - offset;
  // With no elements, or only empty ones, lastSize is 0, so any non-zero width is refused; width 0
  // with no elements succeeds.
  if (remainder != 0 && (lastSize == 0 || remainder % lastSize != 0)) {
    TVX_LOG_ERROR("Remainder of TvxArrayValue size %u with %u subelements not a multiple of "
                  "individual field size %u (array len=%u)",
                  remainder, count(), lastSize, a_width);
    return false;
  }
  // Element buffers are released only after every check has passed, so a failed encode leaves the
  // elements encoded and the array without a buffer.
  for (auto &element : m_elements) element->releaseBuffer();
  setBuffer(std::move(buffer), a_width);
  return true;
}

bool TvxArrayValue::decode(const uint8_t *a_bytes, uint32_t a_length) {
  m_elements.clear();
  m_decodeError.clear();
  uint32_t offset = 0;
  for (uint32_t item = 0; offset < a_length; ++item) {
    uint32_t left = a_length - offset;
    // Refusing width 0 here guarantees that offset advances on each pass, so the loop always ends.
    if (m_elementWidth == 0 || left < m_elementWidth) {
      m_decodeError = "Input data too small for item " + of(item, m_declaredCount) +
                      " array elements. Available " + of(left, a_length) + " bytes";
      return false;
    }
    std::unique_ptr<TvxPrimitiveValue> element;
    if (m_elementType == TVX_VALUE_STRING)
      element = std::make_unique<TvxStringValue>(std::string(), m_elementFlag);
    else
      element = std::make_unique<TvxNumericValue>(10, m_elementFlag);
    // With a declared count of 0, the only slice accepted is one that covers the whole input; for
    // example, width 2 on 4 bytes is refused at item 0.
    bool lastAllowed = m_declaredCount != 0 || m_elementWidth == a_length;
    if (!lastAllowed || !element->decode(a_bytes + offset, m_elementWidth)) {
      m_decodeError = "Unable to parse item " + of(item, m_declaredCount) + " array elements";
      return false;
    }
    m_elements.push_back(std::move(element));
    offset += m_elementWidth;
  }
  // Empty input skips the loop and succeeds with no elements.
  return true;
}
