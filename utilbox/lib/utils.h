// Common utilities of utilbox applets.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// Creates the lock file `path` holding our pid, or exits fatally when a live
// process holds it. `exit_handler` runs at process exit (it removes the lock).
void utils_pidfile_lock(const char *path, void (*exit_handler)(void));

// Seconds since boot, or -1 (logged at warn) when sysinfo() fails.
long get_uptime(void);

// Reports a failed command's wait status on standard error; status 0 prints
// nothing.
void utils_report_status(const char *command, int wait_status);

// strtoul/strtoull with base 0 over the whole text. False on an empty text,
// trailing characters, or a range error.
bool utils_parse_u32(const char *text, uint32_t *out);
bool utils_parse_u64(const char *text, uint64_t *out);

// mkdir of the directory part of `path`, mode 0755. Returns mkdir's result.
int utils_mkdir_parent(const char *path);

// Descriptor flags; each failure is fatal.
void utils_set_cloexec(int fd);
void utils_set_nonblock(int fd);
void utils_clear_nonblock(int fd);
void utils_set_reuseaddr(int fd);
void utils_set_v6only(int fd);

// Hex dump to standard output. Flags: low 8 bits bytes per row (0: 16, above
// 32: 32); 0x2000/0x4000/0x8000 units of 1/2/4 bytes; 0x1000 adds the
// characters between "|". Offsets are printed from `base`.
inline constexpr unsigned HEXDUMP_ASCII = 0x1000;
inline constexpr unsigned HEXDUMP_UNIT1 = 0x2000;
inline constexpr unsigned HEXDUMP_UNIT2 = 0x4000;
inline constexpr unsigned HEXDUMP_UNIT4 = 0x8000;
void __hexdump(const void *data, size_t length, unsigned flags, unsigned long base = 0);
