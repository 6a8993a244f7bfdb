/*
 * Maps a selection error number to its text by its index in one array, whose order must match the
 * TVX_SELECT_ constants.
 */
#include "TvxSelectionErrors.h"

namespace {

constexpr const char *TVX_SELECTION_TEXTS[] = {
    "NoError.",
    "Unable to initialize support library.",
    "No candidate devices were detected.",
    "Can't detect device ",
    ("Multiple devices are detected, but prompting is disabled. Cannot auto-select from "
     "multiple device."),
    "Unable to activate serial port.",
    "No device was selected: the input ended at the prompt.",
};
constexpr int TVX_SELECTION_COUNT = sizeof TVX_SELECTION_TEXTS / sizeof TVX_SELECTION_TEXTS[0];

}  // namespace

const char *tvxSelectionErrorText(int a_error) {
  // Negative numbers, and numbers from 7 up past the last entry, give "N/A".
  if (a_error < 0 || a_error >= TVX_SELECTION_COUNT) return "N/A";
  return TVX_SELECTION_TEXTS[a_error];
}
