// The vendor library's lines.
// The log: one line per message on standard output, the category
// ("Error:"), a space and the formatted text. The line is built in a
// 4096-byte buffer of the calling thread (longer text is cut) and written
// with one call, so lines of the listener and command threads never mix.
// A format that ends in "\n" therefore leaves an empty line.
// Diagnostics: the formatted text on standard error (the event file
// reader's messages, a replay's refusal of commands).
#pragma once

constexpr const char *TVX_LOG_ERROR = "Error:";

void TvxVendorLog(const char *a_category, const char *a_format, ...)
    __attribute__((format(printf, 2, 3)));
void TvxVendorDiagnostic(const char *a_format, ...) __attribute__((format(printf, 1, 2)));

// A program that holds its standard output back (a replay writing in
// batches) names what hands it on; the library calls it before each log
// line and diagnostic, so that they keep their place among the program's
// own lines when both streams go to one place (2>&1). nullptr: none.
void TvxVendorSetOutputFlush(void (*a_flush)());
