// Why device selection failed; the program prints the text and ends with
// exit status 2.
#pragma once

inline constexpr int TVX_SELECT_OK = 0;              // also a declined prompt
inline constexpr int TVX_SELECT_LIBRARY_FAILED = 1;
inline constexpr int TVX_SELECT_NO_DEVICES = 2;
inline constexpr int TVX_SELECT_NOT_FOUND = 3;       // the requested name is appended
inline constexpr int TVX_SELECT_MULTIPLE = 4;
inline constexpr int TVX_SELECT_SERIAL_FAILED = 5;
inline constexpr int TVX_SELECT_INPUT_ENDED = 6;     // standard input ended at the prompt

// The text of a selection error; "N/A" for a number outside the table.
const char *tvxSelectionErrorText(int a_error);
