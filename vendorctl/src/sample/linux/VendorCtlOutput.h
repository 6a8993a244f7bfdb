// Standard output of vendorctl: its own lines and the text and JSON events.
// While listening each write is whole and flushed at once, so that lines of
// the listener thread and of commands do not mix. A replay, where commands
// are refused and no other thread writes, holds its output back instead and
// writes it in large blocks that end between two writes; the block goes out
// before the vendor library writes a line of its own (stdout or stderr), so
// that with 2>&1 the order stays that of a run writing line by line. The
// run's signals wait while a block is written, so that the line of their
// handler falls between two events too.
// A write that fails (a full device, a pipe whose reader went away) is
// remembered with its errno and stops the run (VendorCtlStop); the run then
// ends with status 1 after VendorCtlReportOutputError said so on standard
// error.
#pragma once

#include <cstddef>
#include <string>

void VendorCtlSay(const std::string &a_line);
// Writes and flushes, or holds back; false, after remembering the failure,
// when not all of it (or of the block it ended) reached standard output.
bool VendorCtlWrite(const char *a_data, size_t a_length);
// From true on, writes are held back as for a replay; false writes what is
// held and goes back to writing at once. Main thread only, with no other
// thread writing on standard output meanwhile.
void VendorCtlHoldOutput(bool a_hold);
// Flushes what stdio holds for standard output (the help text); false,
// after remembering the failure, when it or an earlier stdio write failed.
bool VendorCtlFlushOutput();
// Remembers a failed write to standard output (the first errno counts) and
// stops the run.
void VendorCtlOutputFailed(int a_errno);
// When a write failed: "Error: Unable to write to standard output: REASON"
// on standard error, and true.
bool VendorCtlReportOutputError();
