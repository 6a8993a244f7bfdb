/*
 * Turns a result code into the text shown after "ERROR: " by range: the table, then a run of empty
 * texts, then "N/A" for the rest.
 */
#include "TvxResultCodes.h"

namespace {

// Indexed by code minus TVX_FIRST_TABLE_CODE.
constexpr int TVX_FIRST_TABLE_CODE = 6;
// Codes from the end of the table up to this one give an empty message; 127 to 130 are among them.
constexpr int TVX_LAST_EMPTY_CODE = 130;
constexpr const char *TVX_RESULT_MESSAGES[] = {
    "Unable to initialize a connection to ",
    "Unable to flash firmware image.",
    "Signature check fail or file does not exist.",
    "Unable to write Config PDB",
    "Unable to write OTP PDB",
    "Unable to write MOTP PDB",
    "Unable to query MIB",
    "Unable to backup image file.",
    "Unable to retrieve PBD XML",
    "Debug command failed.",
    "Unable to issue Reset.",
    "Invalid file.",
    "Error with system resources",
    "PDB binary invalid, or not a PDB",
    "Serial numbers in OTP and MOTP differs",
    "Security Bit memory operation failed",
    "Unable to set MIB",
    "Unable to add MIB",
    "Unable to delete MIB",
    "Unable to get product info",
};
// The table has 20 entries, so it covers codes 6 to 25. An entry added at the end extends that
// range and shrinks the empty one.
constexpr int TVX_MESSAGE_COUNT = sizeof TVX_RESULT_MESSAGES / sizeof TVX_RESULT_MESSAGES[0];

}  // namespace

const char *tvxResultMessage(int a_code) {
  if (a_code == TVX_RESULT_OK) return "NoError.";
  if (a_code >= TVX_FIRST_TABLE_CODE && a_code < TVX_FIRST_TABLE_CODE + TVX_MESSAGE_COUNT)
    return TVX_RESULT_MESSAGES[a_code - TVX_FIRST_TABLE_CODE];
  if (a_code >= TVX_FIRST_TABLE_CODE + TVX_MESSAGE_COUNT && a_code <= TVX_LAST_EMPTY_CODE)
    return "";
  // Negative codes, 1 to 5 and everything above 130 are not in the table.
  return "N/A";
}
