// Standard output of vendorctl: its own lines and the text and JSON events,
// each written whole and flushed so that they do not mix with lines of the
// listener thread. A write that fails (a full device, a pipe whose reader
// went away) is remembered with its errno and stops the run
// (VendorCtlStop); the run then ends with status 1 after
// VendorCtlReportOutputError said so on standard error.
#pragma once

#include <cstddef>
#include <string>

void VendorCtlSay(const std::string &a_line);
// Writes and flushes; false, after remembering the failure, when not all of
// it reached standard output.
bool VendorCtlWrite(const char *a_data, size_t a_length);
// Remembers a failed write to standard output (the first errno counts) and
// stops the run.
void VendorCtlOutputFailed(int a_errno);
// When a write failed: "Error: Unable to write to standard output: REASON"
// on standard error, and true.
bool VendorCtlReportOutputError();
