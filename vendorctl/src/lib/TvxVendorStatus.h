// Vendor status: the result of the vendor command and event transports, and
// the mapping of negative netlink library and kernel results onto it.
#pragma once

enum TvxVendorStatus : int {
  TVX_VENDOR_SUCCESS = 0,
  TVX_VENDOR_INVALID_PARAMETER = 1,
  TVX_VENDOR_INVALID_OS_PARAMETER = 2,
  TVX_VENDOR_NO_MEMORY = 3,
  TVX_VENDOR_NO_DEVICE = 4,
  TVX_VENDOR_NO_LISTENER = 5,
  TVX_VENDOR_ALREADY_EXISTS = 6,
  TVX_VENDOR_PAYLOAD_TOO_LARGE = 7,
  TVX_VENDOR_INTERRUPTED = 8,
  TVX_VENDOR_NO_DATA = 9,
  TVX_VENDOR_FAILURE = 10,
};

// The text of a status; any value outside 0..10 reads "Unknown".
const char *TvxVendorStatusText(int a_status);

// 0 -> 0; -2 (interrupted) -> 8; -4 (try again) -> 9; -5 (out of memory) -> 3;
// -7 (invalid argument) -> 2; every other value -> 10.
int TvxVendorStatusFromNetlink(int a_result);
