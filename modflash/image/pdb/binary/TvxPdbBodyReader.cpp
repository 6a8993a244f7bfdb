/*
 * Parses a PDB body from a data provider into a tree of id elements. readBody resets the running
 * state, then readList recurses through class, group and row lists and reaches readEntry for the
 * leaves; each list is closed by the end delimiter byte. readPaddingAndChecksum then consumes
 * padding up to a 4-byte multiple and compares the stored checksum. Every body byte passes through
 * readByte, which counts it and, unless checksumming is deferred for a memory provider, adds it to
 * the checksum. m_path and m_depth follow the ids being read so that report can name where a
 * problem sits.
 */
#include "TvxPdbBodyReader.h"

#include "TvxDataProvider.h"
#include "TvxLog.h"
#include "TvxMemoryDataProvider.h"
#include "TvxPdbZeroBased.h"
#include "TvxMergeable.h"
#include "TvxPdbEntry.h"
#include "TvxPdbIdElem.h"

#include <cstdarg>
#include <cstdio>
#include <typeinfo>
#include <vector>

namespace {


// The checksum category must be set in the verbosity. The three low bits of the verbosity are
// masked off, so only category bits above them turn the trace on.
bool checksumTraceEnabled() {
  return (TVX_LOG_CATEGORY_CHECKSUM & static_cast<unsigned>(TvxLog::verbosity()) & 0xFFF8u) != 0;
}

}  // namespace

// The typeid test matches only an exact TvxMemoryDataProvider, so a subclass of it takes the
// virtual path. m_trace and m_memory are declared before m_checksumAtEnd, so both are already set
// when it is computed from them.
TvxPdbBodyReader::TvxPdbBodyReader(TvxDataProvider &a_provider, TvxResultsInfo &a_results)
    : m_provider(a_provider),
      m_memory(typeid(a_provider) == typeid(TvxMemoryDataProvider)
                   ? static_cast<TvxMemoryDataProvider *>(&a_provider)
                   : nullptr),
      m_results(a_results),
      m_trace(checksumTraceEnabled()),
      m_checksumAtEnd(m_memory != nullptr && !m_trace) {}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
// The byte is widened to unsigned to match the single %u that every trace format carries.
void TvxPdbBodyReader::trace(const char *a_format, uint8_t a_byte) const {
  if (m_trace)
    TvxLog::getInstance().logCategory(TVX_LOG_CATEGORY_CHECKSUM, TVX_LOG_MODULE, "CSUM", a_format,
                                      static_cast<unsigned>(a_byte));
}

// The message is cut to 511 characters. The location adds one level per m_depth: with m_depth 2
// and ids 0x60 and 2, it is "FromBinary", a space, level 0's name with " id=96", then "::" and
// level 1's name with " id=2". Ids are printed in decimal.
void TvxPdbBodyReader::report(const char *a_format, ...) {
  char text[512];
  va_list args;
  va_start(args, a_format);
  vsnprintf(text, sizeof text, a_format, args);
  va_end(args);
  std::string location = TVX_PDB_BINARY_LOCATION;
  for (int level = 0; level < m_depth; ++level) {
    location += level == 0 ? " " : "::";
    location += TvxPdbIdElem::levelName(level);
    location += " id=" + std::to_string(m_path[level]);
  }
  TVX_LOG_ERROR("%s - %s", location.c_str(), text);
  m_results.addError(location, text);
}
#pragma GCC diagnostic pop

// The qualified call skips virtual dispatch. readList treats a negative result as no byte left.
inline int TvxPdbBodyReader::peek() {
  return m_memory != nullptr ? m_memory->TvxMemoryDataProvider::peek() : m_provider.peek();
}

inline bool TvxPdbBodyReader::get(uint8_t &a_byte) {
  return m_memory != nullptr ? m_memory->TvxMemoryDataProvider::get(a_byte)
                             : m_provider.get(a_byte);
}

inline size_t TvxPdbBodyReader::read(uint8_t *a_buffer, size_t a_count) {
  return m_memory != nullptr ? m_memory->TvxMemoryDataProvider::read(a_buffer, a_count)
                             : m_provider.read(a_buffer, a_count);
}

// m_count advances only when a byte is really obtained, so it is always the body offset of the
// next byte.
inline bool TvxPdbBodyReader::readByte(uint8_t &a_byte, const char *a_trace) {
  if (!get(a_byte)) return false;
  if (!m_checksumAtEnd) m_checksum.addByte(a_byte);
  ++m_count;
  trace(a_trace, a_byte);
  return true;
}

// All state is reset here, so one reader can read several bodies. m_start records where the
// deferred checksum will begin. m_owner and m_addClass are cleared on success and on failure
// alike, so they never point at the caller's objects after the call. m_bodyChecksum changes only
// on success.
bool TvxPdbBodyReader::readBody(TvxMergeable &a_owner, const AddClass &a_addClass) {
  m_checksum.reset();
  m_count = 0;
  if (m_checksumAtEnd) m_start = m_memory->position();
  m_depth = 0;
  m_owner = &a_owner;
  m_addClass = &a_addClass;
  const bool read = readList(nullptr, TvxPdbIdElem::TVX_LEVEL_CLASS, false) && readPaddingAndChecksum();
  m_owner = nullptr;
  m_addClass = nullptr;
  if (!read) return false;
  m_bodyChecksum = m_checksum.result();
  return true;
}

// Each pass peeks one byte. The end delimiter is consumed and finishes the list. At entry level
// the byte starts an entry. At any other level it is the id of a new element, whose own list is
// read recursively before the element is added.
bool TvxPdbBodyReader::readList(TvxPdbIdElem *a_parent, int a_level, bool a_zeroBased) {
  while (true) {
    int next = peek();
    if (next < 0) {
      report("Unable to read Pdb elem from provider: %s id or end delimiter expected at body "
             "offset %u",
             TvxPdbIdElem::levelName(a_level), m_count);
      return false;
    }
    uint8_t byte = 0;
    if (next == TvxPdbIdElem::TVX_ELEM_END_DELIM) return readByte(byte, "add ELEM_END_DELIM %u");
    if (a_level == TvxPdbIdElem::TVX_LEVEL_ENTRY) {
      if (!readEntry(*a_parent, a_zeroBased)) return false;
      continue;
    }
    // The zero-based flag is inherited from the parent. It is switched on only at group level, for
    // the designated class and a qualifying group, and then passes down to that group's rows and
    // entries.
    readByte(byte, "IdElem add id %u");
    bool zeroBased = a_zeroBased;
    if (a_level == TvxPdbIdElem::TVX_LEVEL_GROUP && m_path[0] == TVX_PDB_ZERO_BASED_CLASS &&
        tvxPdbZeroBasedGroup(byte)) {
      TVX_LOG_DEBUG("Activating zero based indexing deserialization for class %u group %u",
                    m_path[0], byte);
      zeroBased = true;
    }
    std::unique_ptr<TvxPdbIdElem> element = TvxPdbIdElem::create(a_level, byte);
    // Linked up front so that messages about its children name the whole address.
    element->setParent(a_parent != nullptr ? static_cast<TvxMergeable *>(a_parent) : m_owner);
    // The path and depth are set before recursing, so reports from inside the children include
    // this element's id; m_depth drops back once its list is done.
    m_path[a_level] = byte;
    m_depth = a_level + 1;
    if (!readList(element.get(), a_level + 1, zeroBased)) return false;
    m_depth = a_level;
    // A class goes to the AddClass callback and any other element goes to its parent. The element
    // kept may be an earlier one with the same id that this one was merged into.
    TvxPdbIdElem *kept = a_parent != nullptr ? a_parent->addChild(std::move(element), &m_results)
                                             : (*m_addClass)(std::move(element));
    if (kept == nullptr) {
      report("%s id=%u could not be merged with an earlier %s of that id",
             TvxPdbIdElem::levelName(a_level), byte, TvxPdbIdElem::levelName(a_level));
      return false;
    }
  }
}

// An entry is an id byte, a length byte and then length data bytes. position is the entry's body
// offset, used in messages. With length 0, a one-byte local is passed so read always gets a valid
// pointer. Example: bytes 04 03 AA BB CC in a zero-based row give entry id 5 with 3 data bytes,
// and m_count grows by 5.
bool TvxPdbBodyReader::readEntry(TvxPdbIdElem &a_row, bool a_zeroBased) {
  uint8_t id = 0;
  uint8_t length = 0;
  uint32_t position = m_count;
  if (!readByte(id, a_zeroBased ? "ZI Entry add %u" : "Entry add %u") ||
      !readByte(length, "Entry add %u")) {
    report("Insufficient fixed length fields pos=%u", position);
    return false;
  }
  // Read straight into the storage the entry keeps.
  std::vector<uint8_t> data(length);
  uint8_t none = 0;
  size_t got = read(length != 0 ? data.data() : &none, length);
  // Only the bytes actually obtained are counted and checksummed, so a short read still leaves
  // m_count at the true offset.
  if (!m_checksumAtEnd) m_checksum.addBytes(data.data(), got);
  m_count += static_cast<uint32_t>(got);
  if (m_trace)
    for (size_t i = 0; i < got; ++i) trace("Entry add data %u", data[i]);
  // The stored id of a zero-based entry is one less than the entry's id.
  unsigned entryId = a_zeroBased ? id + 1u : id;
  if (got != length) {
    report("id=%u at pos=%u, insufficient data (expected %u, got %u)", entryId, position,
           static_cast<unsigned>(length), static_cast<unsigned>(got));
    return false;
  }
  // readList checks for the end delimiter before calling here, so the stored id is never 0xFF and
  // a zero-based id of at most 255 fits in the cast.
  auto entry = std::make_unique<TvxPdbEntry>(static_cast<uint8_t>(entryId));
  entry->setData(std::move(data));
  // A duplicate entry merges successfully (TvxPdbEntry::mergeFrom returns true): it is dropped
  // with a warning and reading goes on.
  return a_row.addChild(std::move(entry), &m_results) != nullptr;
}

// m_depth is set to 0 so messages from here name no element. Padding is read through readByte, so
// it counts toward the checksum. Example: m_count 10 gives remainder 2, so two pad bytes are read
// and m_count becomes 12.
bool TvxPdbBodyReader::readPaddingAndChecksum() {
  m_depth = 0;
  if (m_count % 4 != 0) {
    uint32_t remainder = m_count % 4;
    TVX_LOG_DEBUG("Padding size %u remainder %u padBytes %u", m_count, remainder, 4 - remainder);
    for (uint32_t i = 0; i < 4 - remainder; ++i) {
      uint8_t pad = 0;
      if (!readByte(pad, "Add pad byte %u")) {
        report("Padding byte missing at body offset %u", m_count);
        return false;
      }
    }
  }
  uint8_t stored[4];
  // The four checksum bytes bypass readByte, so they are neither counted nor checksummed.
  if (read(stored, sizeof stored) != sizeof stored) {
    report("Body checksum missing at body offset %u", m_count);
    return false;
  }
  // The stored checksum is little-endian: bytes 78 56 34 12 give 0x12345678.
  uint32_t storedSum = uint32_t{stored[0]} | (uint32_t{stored[1]} << 8) |
                       (uint32_t{stored[2]} << 16) | (uint32_t{stored[3]} << 24);
  // The deferred run covers the same m_count bytes from the body start, padding included, so it
  // matches the byte-by-byte sum.
  if (m_checksumAtEnd) m_checksum.addBytes(m_memory->bytes() + m_start, m_count);
  uint32_t computed = m_checksum.result();
  TVX_LOG_DEBUG("Body checksum 0x%08X", storedSum);
  if (storedSum != computed) {
    report("Read checksum 0x%08X does not match calculated checksum 0x%08X", storedSum, computed);
    return false;
  }
  TVX_LOG_DEBUG("Read checksum = calc checksum (0x%08X)", computed);
  return true;
}
