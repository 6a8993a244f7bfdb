// Diagnostic lines of `update`: each line is formatted into 128 bytes and
// logged in the context "update" (debug lines through "update_debug", error
// lines through "update_error"). In verbose mode debug lines are also printed
// on standard output ("debug:" in cyan) and error lines on standard error
// ("error:" in red).
//
// The error lines since update_reasons_clear() are kept (the first
// UPDATE_REASONS_MAX of them), so that a verdict can be given with its
// reasons outside verbose mode too.
#pragma once

#include <cstddef>

inline constexpr size_t UPDATE_REASONS_MAX = 16;

void update_set_verbose(bool verbose);
bool update_verbose(void);

void update_debug_line(int line, const char *format, ...) __attribute__((format(printf, 2, 3)));
void update_error_line(int line, const char *format, ...) __attribute__((format(printf, 2, 3)));

void update_reasons_clear(void);
// Prints the kept error lines on standard error as "error: <line>"; nothing
// in verbose mode, which printed them as they came.
void update_reasons_print(void);

#define update_debug(...) update_debug_line(__LINE__, __VA_ARGS__)
#define update_error(...) update_error_line(__LINE__, __VA_ARGS__)
