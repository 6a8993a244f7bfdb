// Lines of vendorctl on standard output, each written whole so that they
// do not mix with event lines written by the listener thread.
#pragma once

#include <string>

void VendorCtlSay(const std::string &a_line);
