// The directory of a file about to be made.
// Defined in utils.cpp with the other small common utilities (context `lib.utils`).
#pragma once

// mkdir of the directory part of `path`, mode 0755. Returns mkdir's result.
int utils_mkdir_parent(const char *path);
