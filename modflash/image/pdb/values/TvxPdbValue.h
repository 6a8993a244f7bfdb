// Typed values of PDB entries. A value knows its text form (see
// TvxPdbValueParser.h), decodes itself from an entry's bytes and encodes
// itself into a field of a given width; the encoded bytes are the value's
// binary image.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class TvxPdbValueVisitor;

class TvxPdbValue {
public:
  enum : uint32_t {
    TVX_VALUE_RAW = 0,
    TVX_VALUE_NUMERIC = 1,
    TVX_VALUE_STRING = 2,
    TVX_VALUE_ARRAY = 3,
  };

  virtual ~TvxPdbValue() = default;

  virtual void accept(TvxPdbValueVisitor &a_visitor, void *a_first, void *a_second) = 0;
  virtual uint32_t type() const = 0;
  virtual std::string toText() const = 0;
  // Builds the binary image of exactly a_width bytes; false (and no image)
  // when the value does not fit that width.
  virtual bool encode(uint32_t a_width) = 0;
  virtual bool decode(const uint8_t *a_bytes, uint32_t a_length) = 0;

  // The binary image: null until the value has been encoded.
  const uint8_t *buffer() const { return m_buffer.get(); }
  uint32_t size() const { return m_size; }
  void releaseBuffer() {
    m_buffer.reset();
    m_size = 0;
  }

protected:
  void setBuffer(std::unique_ptr<uint8_t[]> a_buffer, uint32_t a_size) {
    m_buffer = std::move(a_buffer);
    m_size = a_size;
  }

  std::unique_ptr<uint8_t[]> m_buffer;
  uint32_t m_size = 0;
};
