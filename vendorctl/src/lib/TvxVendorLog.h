// The vendor library's log: one line per message on standard output, the
// category ("Error:"), a space and the formatted text. The line is built in
// a 4096-byte buffer of the calling thread (longer text is cut) and written
// with one call, so lines of the listener and command threads never mix.
// A format that ends in "\n" therefore leaves an empty line.
#pragma once

constexpr const char *TVX_LOG_ERROR = "Error:";

void TvxVendorLog(const char *a_category, const char *a_format, ...)
    __attribute__((format(printf, 2, 3)));
