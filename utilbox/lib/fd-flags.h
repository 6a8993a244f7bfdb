// Descriptor and socket flags.
// Defined in utils.cpp with the other small common utilities (context `lib.utils`).
#pragma once

// Each failure is fatal.
void utils_set_cloexec(int fd);
void utils_set_nonblock(int fd);
void utils_clear_nonblock(int fd);
void utils_set_reuseaddr(int fd);
void utils_set_v6only(int fd);
