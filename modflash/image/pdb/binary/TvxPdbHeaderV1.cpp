/*
 * The V1 layout table, whose rows follow the header's word order.
 */
#include "TvxPdbHeaderV1.h"

namespace {
using F = TvxPdbHeaderForm;
constexpr uint32_t HEADER_SIZE = TvxPdbHeader::TVX_PDB_HEADER_SIZE;

// Columns: print name, XML name, form, writtenWhenZero, mandatory, read default. Only the
// signature and the two version fields are mandatory. An absent dataOffset or writeCount reads as
// the 32-byte header size.
const TvxPdbHeaderLayout TVX_PDB_HEADER_V1_LAYOUT = {
    "PDB Header V1:",
    "Legacy_version1",
    "Missing mandatory V1 element",
    {
        {"Signature", "signature", F::Hex, true, true, 0},
        {"Data Offset", "dataOffset", F::Hex, true, false, HEADER_SIZE},
        {"ImageSize", "imageSize", F::Hex, false, false, 0},
        {"AccessReserved", "access_reserved", F::Hex, false, false, 0},
        {"FirmwareVersionTag", "firmwareVersionTag", F::Version, true, true, 0},
        {"CompatibilityVersion", "compatibilityVersion", F::Version, true, true, 0},
        {"WriteCount", "writeCount", F::Hex, false, false, HEADER_SIZE},
        {"Checksum", "checksum", F::Hex, false, false, 0},
    }};
}  // namespace

const TvxPdbHeaderLayout &TvxPdbHeaderV1::layout() const { return TVX_PDB_HEADER_V1_LAYOUT; }
