/*
 * Supplies the layout that describes a V2 header: a title, the version name, the message for a
 * missing mandatory element and one field row per header word. layout() returns this single shared
 * table for every V2 header.
 */
#include "TvxPdbHeaderV2.h"

namespace {
using F = TvxPdbHeaderForm;
constexpr uint32_t HEADER_SIZE = TvxPdbHeader::TVX_PDB_HEADER_SIZE;

// The rows run in header word order, from the signature in word 0 to the checksum in word 7.
const TvxPdbHeaderLayout TVX_PDB_HEADER_V2_LAYOUT = {
    "PDB Header V2:",
    "Version2",
    "Missing mandatory V2 element",
    {
        {"Signature", "signature", F::Hex, true, true, 0},
        {"Data Offset", "dataOffset", F::Hex, true, false, HEADER_SIZE},
        {"DataSize", "dataSize", F::Hex, false, false, 0},
        {"NextImage", "nextImage", F::Hex, false, false, 0},
        {"DatabaseVersion", "databaseVersion", F::Version, true, true, 0},
        {"Compatibility", "compatibility", F::Version, true, true, 0},
        {"PdbVersion", "pdbVersion", F::Version, true, true, 0},
        {"Checksum", "checksum", F::Hex, false, false, 0},
    }};
}  // namespace

const TvxPdbHeaderLayout &TvxPdbHeaderV2::layout() const { return TVX_PDB_HEADER_V2_LAYOUT; }
