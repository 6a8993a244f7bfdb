// Reads the body of a PDB image (layout in TvxPdbRecord.h) into a record:
// the class tree, the end byte, the padding and the body checksum. Every
// problem is logged and reported to the results collector under the location
// "FromBinary" followed by the ids of the elements involved.
#pragma once

#include "TvxChecksum.h"

#include <cstdint>
#include <string>

class TvxDataProvider;
class TvxMemoryDataProvider;
class TvxPdbIdElem;
class TvxPdbRecord;
class TvxResultsInfo;

class TvxPdbBodyReader {
public:
  TvxPdbBodyReader(TvxDataProvider &a_provider, TvxResultsInfo &a_results);

  bool readBody(TvxPdbRecord &a_record);

private:
  // The provider's peek, get and read. A memory provider's own ones are
  // called directly: the same operations without a virtual call per byte.
  int peek();
  bool get(uint8_t &a_byte);
  size_t read(uint8_t *a_buffer, size_t a_count);
  bool readByte(uint8_t &a_byte, const char *a_trace);
  // Reads the elements of one level up to and including the list's end byte.
  bool readList(TvxPdbRecord &a_record, TvxPdbIdElem *a_parent, int a_level, bool a_zeroBased);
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
