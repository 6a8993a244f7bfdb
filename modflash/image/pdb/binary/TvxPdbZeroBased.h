// Entries of class 0x62, groups 5 to 12, are stored with their id minus 1.
#pragma once

#include <cstdint>

inline constexpr uint8_t TVX_PDB_ZERO_BASED_CLASS = 0x62;
inline constexpr uint8_t TVX_PDB_ZERO_BASED_FIRST_GROUP = 5;
inline constexpr uint8_t TVX_PDB_ZERO_BASED_LAST_GROUP = 12;

inline bool tvxPdbZeroBasedGroup(uint8_t a_groupId) {
  return a_groupId >= TVX_PDB_ZERO_BASED_FIRST_GROUP && a_groupId <= TVX_PDB_ZERO_BASED_LAST_GROUP;
}
