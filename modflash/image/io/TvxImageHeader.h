// Header base shared by the PDB headers and the firmware image header: an
// array of 32-bit words stored little-endian, and the count of words filled
// by reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class TvxDataProvider;

class TvxImageHeader {
public:
  explicit TvxImageHeader(size_t a_wordCount) : m_words(a_wordCount, 0) {}
  virtual ~TvxImageHeader() = default;

  virtual uint32_t getDataSize() const = 0;
  virtual void setDataSize(uint32_t a_size) = 0;
  virtual uint32_t headerSize() const { return static_cast<uint32_t>(m_words.size() * 4); }
  virtual bool isValid() const = 0;
  virtual void print() const = 0;
  // Bytes that follow the data: the body checksum.
  virtual uint32_t trailerSize() const { return 4; }

  uint32_t word(size_t a_index) const { return a_index < m_words.size() ? m_words[a_index] : 0; }
  void setWord(size_t a_index, uint32_t a_value) {
    if (a_index < m_words.size()) m_words[a_index] = a_value;
  }
  size_t wordCount() const { return m_words.size(); }
  size_t filledCount() const { return m_filled; }
  void setFilledCount(size_t a_count) { m_filled = a_count < m_words.size() ? a_count : m_words.size(); }

  // Reads every word (little-endian) from the provider; false when it runs out.
  bool deserialize(TvxDataProvider &a_provider);
  // All header bytes 0xFF. A header that was never read is not erased.
  bool isErased() const;
  // The words as little-endian bytes; a_out holds headerSize() bytes.
  void toBytes(uint8_t *a_out) const;

protected:
  std::vector<uint32_t> m_words;
  size_t m_filled = 0;
};
