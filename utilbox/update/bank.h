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

// Where the running bank is learnt: the running system's mounts, sysfs and
// the kernel command line.
struct bank_sources {
  const char *mountinfo = "/proc/self/mountinfo";
  const char *sys = "/sys";
  const char *cmdline = "/proc/cmdline";
};

// The bank the system runs from, 1 or 2, whatever the environment says; 0
// when it cannot be told. First the device under the mounted root ("/", or
// "/rom" below the root overlay): the partition "firmware<N>" or "ubi<N>"
// itself, a loop device over it (the boot loader mounts the squashfs inside
// the legacy image), or a UBI block device on a volume of it. Else the word
// "active=<N>" on the kernel command line, which the boot loader passes with
// the bank it started.
int bank_running(const bank_sources &sources = {});

// The bank to write while `active` (1 or 2) runs.
inline int bank_other(int active) { return (active & 1) + 1; }

// Makes `target` the next boot: its number minus 1 into `bootbank`, or,
// when that file cannot be written, the U-Boot variable "active"; then
// "changed" set to 0. False (logged) when a step fails.
bool bank_switch(int target, const char *bootbank = BOOTBANK_PATH);
