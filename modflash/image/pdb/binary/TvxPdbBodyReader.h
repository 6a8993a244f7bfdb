// Reads the body of a PDB image (layout in TvxPdbRecord.h): the class tree,
// handed class by class to its owner as each is complete, the end byte, the
// padding and the body checksum. Every
// problem is logged and reported to the results collector under the location
// "FromBinary" followed by the ids of the elements involved.
#pragma once

#include "TvxChecksum.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TvxDataProvider;
class TvxMemoryDataProvider;
class TvxMergeable;
class TvxPdbIdElem;
class TvxResultsInfo;

class TvxPdbBodyReader {
public:
  static constexpr const char *TVX_PDB_BINARY_LOCATION = "FromBinary";
  // Adds a class read whole to its owner; the element that now stands for
  // it, or nullptr when it could not be merged with an earlier one.
  using AddClass = std::function<TvxPdbIdElem *(std::unique_ptr<TvxPdbIdElem>)>;

  TvxPdbBodyReader(TvxDataProvider &a_provider, TvxResultsInfo &a_results);

  // a_owner is the classes' parent while their children are read.
  bool readBody(TvxMergeable &a_owner, const AddClass &a_addClass);
  // Body bytes and body checksum of a body read.
  uint32_t byteCount() const { return m_count; }
  uint32_t checksum() const { return m_bodyChecksum; }

private:
  // The provider's peek, get and read. A memory provider's own ones are
  // called directly: the same operations without a virtual call per byte.
  int peek();
  bool get(uint8_t &a_byte);
  size_t read(uint8_t *a_buffer, size_t a_count);
  bool readByte(uint8_t &a_byte, const char *a_trace);
  // Reads the elements of one level up to and including the list's end byte.
  bool readList(TvxPdbIdElem *a_parent, int a_level, bool a_zeroBased);
  bool readEntry(TvxPdbIdElem &a_row, bool a_zeroBased);
  bool readPaddingAndChecksum();
  void report(const char *a_format, ...) __attribute__((format(printf, 2, 3)));
  void trace(const char *a_format, uint8_t a_byte) const;

  TvxDataProvider &m_provider;
  // The provider when it is exactly a memory provider, else nullptr.
  TvxMemoryDataProvider *m_memory;
  TvxResultsInfo &m_results;
  TvxChecksum m_checksum;
  uint32_t m_count = 0;
  uint32_t m_bodyChecksum = 0;
  // Where the classes go, while a body is read.
  TvxMergeable *m_owner = nullptr;
  const AddClass *m_addClass = nullptr;
  bool m_trace;
  // Without the checksum trace, the body read from a memory provider is
  // checksummed in one run over its bytes once they are all read, starting
  // at m_start: the same bytes in the same order as one at a time.
  bool m_checksumAtEnd;
  size_t m_start = 0;
  // Ids of the class, group and row being read.
  uint8_t m_path[3] = {0, 0, 0};
  int m_depth = 0;
};
