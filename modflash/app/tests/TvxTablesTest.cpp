/*
 * Checks the fixed lookup tables the app uses: option names and their reverse lookup, result-code
 * messages, selection-error texts and the one-line result summary. Each test walks a case table
 * and streams the failing key into the assertion message.
 */
#include "TvxOptionTable.h"
#include "TvxResultCodes.h"
#include "TvxResultLine.h"
#include "TvxSelectionErrors.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

// Every option index maps to its name and back again. Checking both directions means a reordered
// or duplicated row fails here, because the lookup would return a different index.
TEST(TvxTablesTest, OptionTableRowsAndLookup) {
  const char *expected[TVX_OPTION_COUNT] = {
      "-p",  "-i",  "-c",  "-o",  "-n",  "-bi", "-bo", "-bc", "-bn", "-xo", "-xc",
      "-xn", "-xf", "-d",  "-q",  "-e",  "-m",  "-s",  "-a",  "-x",  "-g",  "-v",
      "-h",  "-r",  "-l",  "-w",  "-f",  "-si", "-t",  "-nq", "-kq", "-kl",
      "-wf"};
  for (int option = 0; option < TVX_OPTION_COUNT; ++option) {
    EXPECT_STREQ(tvxOptionName(option), expected[option]) << option;
    EXPECT_EQ(tvxOptionFind(expected[option]), option) << expected[option];
  }
  // Indexes outside 0 to TVX_OPTION_COUNT-1 give an empty string, not a null pointer; EXPECT_STREQ
  // would fail on a null pointer.
  EXPECT_STREQ(tvxOptionName(-1), "");
  EXPECT_STREQ(tvxOptionName(TVX_OPTION_COUNT), "");
  // Lookup needs an exact match. A prefix of a real name ("-k" of "-kq"), a longer form ("-pp"),
  // an empty string and nullptr all give -1.
  EXPECT_EQ(tvxOptionFind("-k"), -1);
  EXPECT_EQ(tvxOptionFind("-pp"), -1);
  EXPECT_EQ(tvxOptionFind(""), -1);
  EXPECT_EQ(tvxOptionFind(nullptr), -1);
}

// Codes 26, 127 and 130 map to an empty text, while codes with no entry map to "N/A". Code 6's
// text ends in a space, kept exactly as it stands.
TEST(TvxTablesTest, ResultMessages) {
  struct Case {
    int code;
    const char *message;
  } cases[] = {
      {0, "NoError."},
      {6, "Unable to initialize a connection to "},
      {7, "Unable to flash firmware image."},
      {8, "Signature check fail or file does not exist."},
      {9, "Unable to write Config PDB"},
      {10, "Unable to write OTP PDB"},
      {11, "Unable to write MOTP PDB"},
      {12, "Unable to query MIB"},
      {13, "Unable to backup image file."},
      {14, "Unable to retrieve PBD XML"},
      {15, "Debug command failed."},
      {16, "Unable to issue Reset."},
      {17, "Invalid file."},
      {18, "Error with system resources"},
      {19, "PDB binary invalid, or not a PDB"},
      {20, "Serial numbers in OTP and MOTP differs"},
      {21, "Security Bit memory operation failed"},
      {22, "Unable to set MIB"},
      {23, "Unable to add MIB"},
      {24, "Unable to delete MIB"},
      {25, "Unable to get product info"},
      {26, ""},
      {127, ""},
      {130, ""},
      {131, "N/A"},
      {69375, "N/A"},
      {INT_MAX, "N/A"},
      // Not in the table: never a success text, never outside the array.
      {1, "N/A"},
      {5, "N/A"},
      {-1, "N/A"},
      {INT_MIN, "N/A"},
  };
  for (const Case &c : cases) EXPECT_STREQ(tvxResultMessage(c.code), c.message) << c.code;
}

// Errors 0 to 6 have texts; 7, negatives and INT_MAX fall back to "N/A". Text 3 ends in a space
// because the requested name is appended to it, as the not-found test in TvxUserInputTest shows.
TEST(TvxTablesTest, SelectionErrorTexts) {
  struct Case {
    int error;
    const char *text;
  } cases[] = {
      {0, "NoError."},
      {1, "Unable to initialize support library."},
      {2, "No candidate devices were detected."},
      {3, "Can't detect device "},
      {4, "Multiple devices are detected, but prompting is disabled. Cannot auto-select from "
          "multiple device."},
      {5, "Unable to activate serial port."},
      {6, "No device was selected: the input ended at the prompt."},
      {7, "N/A"},
      {-1, "N/A"},
      {INT_MAX, "N/A"},
  };
  for (const Case &c : cases) EXPECT_STREQ(tvxSelectionErrorText(c.error), c.text) << c.error;
}

// Status 0 prints SUCCESS plus the elapsed seconds in parentheses with six significant digits, so
// 123.456789 becomes 123.457. In these cases 0.0001 and 0 drop the time but keep the trailing
// space. Any other status prints FAIL with no time.
TEST(TvxTablesTest, ResultLine) {
  struct Case {
    int status;
    float elapsed;
    const char *line;
  } cases[] = {
      {0, 12.3456f, "[0] SUCCESS (12.3456s)"},
      {0, 123.456789f, "[0] SUCCESS (123.457s)"},  // six significant digits
      {0, 0.00011f, "[0] SUCCESS (0.00011s)"},
      {0, 0.0001f, "[0] SUCCESS "},
      {0, 0.0f, "[0] SUCCESS "},
      {4, 3.5f, "[4] FAIL"},
      {2, 0.0f, "[2] FAIL"},
      {3, 0.0f, "[3] FAIL"},
  };
  for (const Case &c : cases) EXPECT_EQ(tvxResultLine(c.status, c.elapsed), c.line) << c.line;
}

}  // namespace
