// Address of one MIB (one entry of a PDB): class, group, row and entry ids,
// each 1 to 254 (0 is no id, 0xFF ends element lists in the binary form).
//
// On the command line an address is preceded by the database selector and
// written in hexadecimal, the pieces joined by "-": "1db-60-2-1-6". The
// selector is the low part of a database's header signature: "1db" OTP,
// "2db" Config, "3db" MOTP.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct TvxMibAddress {
  uint8_t classId = 0;
  uint8_t groupId = 0;
  uint8_t rowId = 0;
  uint8_t entryId = 0;

  // The id of a level: 0 class, 1 group, 2 row, 3 entry.
  uint8_t id(int a_level) const {
    return a_level == 0 ? classId : a_level == 1 ? groupId : a_level == 2 ? rowId : entryId;
  }
  // "%x-%x-%x-%x"
  std::string text() const;
};

// Checks a list of ids; a_error names the first invalid level.
bool tvxValidateMibIds(const uint32_t *a_ids, size_t a_count, std::string &a_error);
bool tvxValidateMibAddress(const TvxMibAddress &a_address, std::string &a_error);
// A MIB address as the command line's "-m", "-s", "-a" and "-x" take it:
// the database selector as typed, the database it selects (0 OTP, 1 Config,
// 2 MOTP; -1 when it selects none, which the command session refuses) and
// the address itself, carried as it is to the record.
struct TvxMibArgument {
  std::string selector;
  int database = -1;
  TvxMibAddress address;
};

// The one reader of a MIB address typed as text: the selector and four
// hexadecimal ids joined by "-", pieces after the fifth ignored. The ids are
// validated as the record's operations validate them, so a_error carries
// the same message ("class id cannot be 0").
bool tvxParseMibArgument(const std::string &a_argument, TvxMibArgument &a_mib, std::string &a_error);
