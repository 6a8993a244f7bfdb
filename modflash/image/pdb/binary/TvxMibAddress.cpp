/*
 * Formats, validates and parses four-part MIB addresses. text() prints the ids as dash-separated
 * hexadecimal, and tvxValidateMibIds checks the count and range of raw ids. tvxParseMibArgument
 * splits an argument into a database selector and four hexadecimal ids, then runs the same
 * validation.
 */
#include "TvxMibAddress.h"

#include "TvxPdbHeader.h"
#include "TvxPdbIdElem.h"
#include "TvxPdbText.h"

#include <cstdio>
#include <vector>

namespace {
constexpr size_t TVX_MIB_ADDRESS_IDS = 4;
}

std::string TvxMibAddress::text() const {
  char text[32];
  // Example: ids 1, 2, 0x1a and 3 give "1-2-1a-3".
  snprintf(text, sizeof text, "%x-%x-%x-%x", classId, groupId, rowId, entryId);
  return text;
}

bool tvxValidateMibIds(const uint32_t *a_ids, size_t a_count, std::string &a_error) {
  if (a_count != TVX_MIB_ADDRESS_IDS) {
    a_error = "MIB address expect 4 address elements; c-g-r-e";
    return false;
  }
  char text[64];
  for (size_t level = 0; level < a_count; ++level) {
    const char *name = TvxPdbIdElem::levelName(static_cast<int>(level));
    // The first bad id stops the check, and the message names its level.
    if (a_ids[level] == 0) {
      snprintf(text, sizeof text, "%s id cannot be 0", name);
      a_error = text;
      return false;
    }
    if (a_ids[level] >= TvxPdbIdElem::TVX_ELEM_END_DELIM) {
      snprintf(text, sizeof text, "%s id cannot be %x", name, a_ids[level]);
      a_error = text;
      return false;
    }
  }
  // Cleared on success, so the caller never sees an earlier message.
  a_error.clear();
  return true;
}

bool tvxValidateMibAddress(const TvxMibAddress &a_address, std::string &a_error) {
  const uint32_t ids[] = {a_address.classId, a_address.groupId, a_address.rowId,
                          a_address.entryId};
  return tvxValidateMibIds(ids, TVX_MIB_ADDRESS_IDS, a_error);
}

namespace {

// Database index of a selector such as "2db"; -1 for a selector of none.
int databaseOf(const std::string &a_selector) {
  unsigned index = 0;
  // Only indexes 0 to 2 count as a database. A selector that databaseIndexFromText rejects, or one
  // giving a higher index, yields -1.
  return TvxPdbHeader::databaseIndexFromText(a_selector, index) && index <= 2 ? static_cast<int>(index) : -1;
}

}  // namespace

bool tvxParseMibArgument(const std::string &a_argument, TvxMibArgument &a_mib, std::string &a_error) {
  if (a_argument.empty() || a_argument[0] == '-') {
    a_error = "Invalid MIB address " + a_argument;
    return false;
  }
  std::vector<std::string> pieces;
  size_t start = 0;
  // The selector and the ids are the first five dash-separated pieces: "2db-1-2-3-4" gives "2db",
  // "1", "2", "3" and "4".
  while (pieces.size() < 1 + TVX_MIB_ADDRESS_IDS) {
    size_t dash = a_argument.find('-', start);
    pieces.push_back(a_argument.substr(start, dash == std::string::npos ? dash : dash - start));
    if (dash == std::string::npos) break;
    start = dash + 1;
  }
  // Fewer than five pieces is refused, for example "1-2-3-4" with no selector.
  if (pieces.size() < 1 + TVX_MIB_ADDRESS_IDS) {
    a_error = "MIB address expect 4 address elements; c-g-r-e";
    return false;
  }
  uint32_t ids[TVX_MIB_ADDRESS_IDS];
  for (size_t i = 0; i < TVX_MIB_ADDRESS_IDS; ++i) {
    std::string piece = pieces[i + 1];
    // The prefix is stripped only when digits follow it, so a bare "0x" stays and fails the digit
    // check.
    if (piece.size() > 2 && piece[0] == '0' && (piece[1] == 'x' || piece[1] == 'X')) piece.erase(0, 2);
    // Plain hexadecimal digits only; a value must fit an id byte.
    bool digits = !piece.empty() && piece.size() <= 8 &&
                  piece.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    // The digit check limits tvxParseHex32 to at most eight hex digits. An id above 0xFF, such as
    // "0x1ff", is refused with its text as typed.
    if (!digits || !tvxParseHex32(piece, ids[i]) || ids[i] > 0xFF) {
      a_error = std::string("Invalid ") + TvxPdbIdElem::levelName(static_cast<int>(i)) +
                " id \"" + pieces[i + 1] + "\" in MIB address " + a_argument;
      return false;
    }
  }
  // Byte-sized ids still go through the zero and end-delimiter checks.
  if (!tvxValidateMibIds(ids, TVX_MIB_ADDRESS_IDS, a_error)) return false;
  a_mib.selector = pieces[0];
  // The selector text is kept as typed, even when it names no database and database becomes -1.
  a_mib.database = databaseOf(pieces[0]);
  a_mib.address = {static_cast<uint8_t>(ids[0]), static_cast<uint8_t>(ids[1]), static_cast<uint8_t>(ids[2]),
                   static_cast<uint8_t>(ids[3])};
  return true;
}
