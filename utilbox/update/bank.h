// Firmware banks. A dual-boot system has two (1 and 2) and boots the one
// named by the U-Boot variable "active" or, where the boot loader passes it
// to the kernel instead, by "/proc/bootbank" (which holds the bank minus
// 1). A single-boot system has one bank, numbered 0 here. The new firmware
// goes to the bank that is not running; switching makes it the next boot.
#pragma once

#include <string>

inline constexpr const char *BOOTBANK_PATH = "/proc/bootbank";

// The value of "active" in the output of "fw_printenv active" (one line
// "active=<number>"); -1 when the output names another variable or the
// value is not a number.
int bank_parse_env(const std::string &output);

// The running bank: the U-Boot variable when it is 1 or more, else the
// number in `bootbank` plus 1, else 0 (single boot). Logs each step.
int bank_active(const char *bootbank = BOOTBANK_PATH);

// The bank to write while `active` (1 or 2) runs.
inline int bank_other(int active) { return (active & 1) + 1; }

// Makes `target` the next boot: its number minus 1 into `bootbank`, or,
// when that file cannot be written, the U-Boot variable "active"; then
// "changed" set to 0. False (logged) when a step fails.
bool bank_switch(int target, const char *bootbank = BOOTBANK_PATH);
