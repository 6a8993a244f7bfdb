/*
 * Maps vendor status codes to text, and negative netlink results to vendor status, through small
 * tables indexed by the code.
 */
#include "TvxVendorStatus.h"

const char *TvxVendorStatusText(int a_status) {
  static const char *const texts[] = {"Success",
                                      "Invalid parameter",
                                      "Invalid parameter supplied to OS",
                                      "No memory",
                                      "No device open",
                                      "No listener",
                                      "Object already exits",
                                      "Payload too large",
                                      "Operation interrupted",
                                      "No data available",
                                      "Failure"};
  // The bounds check comes before indexing, because the table holds exactly one entry for each
  // status from 0 to 10.
  if (a_status < 0 || a_status > TVX_VENDOR_FAILURE) return "Unknown";
  return texts[a_status];
}

int TvxVendorStatusFromNetlink(int a_result) {
  static const int table[] = {TVX_VENDOR_SUCCESS,      TVX_VENDOR_FAILURE,   TVX_VENDOR_INTERRUPTED,
                              TVX_VENDOR_FAILURE,      TVX_VENDOR_NO_DATA,   TVX_VENDOR_NO_MEMORY,
                              TVX_VENDOR_FAILURE,      TVX_VENDOR_INVALID_OS_PARAMETER};
  // Positive results and results below -7 fall outside the table and become failure. Otherwise
  // -a_result indexes 0..7; for example, -5 selects table[5], which is no memory.
  if (a_result > 0 || a_result < -7) return TVX_VENDOR_FAILURE;
  return table[-a_result];
}
