// vendorctl: vendor commands to the radio driver, and its vendor events
// printed, streamed, recorded or replayed (VendorCtlRun.h).
#include "VendorCtlRun.h"

int main(int a_argc, char **a_argv) { return VendorCtlRun(a_argc, a_argv); }
