// `stats`: one snapshot of the bridge's state as JSON files under
// "/var/run/stats", one file per group, each guarded by a pid lock file:
//
//   -s  system.json      (system.h)           /var/lock/system-stats.lock
//   -i  interfaces.json  (interfaces.h)       /var/lock/interfaces-stats.lock
//   -e  ethernet.json    (ethernet.h)         /var/lock/ethernet-stats.lock
//   -w  wireless.json    (wireless-generic.h) /var/lock/wireless-stats.lock
//   -a  all four
//
// The groups run in this order: system, then (after one read of the
// interface list shared by the others) interfaces, ethernet, wireless.
//
// Exit status: 0 when every file asked for is written; 1 for the usage
// without options, a lock held by another run or a fatal error; 2 when a
// file could not be written (the others are still written, and standard
// error names each file that was not, with the reason; the old file stays).
#pragma once

inline constexpr int STATS_EXIT_NOT_WRITTEN = 2;

int stats_main(int argc, char **argv);
