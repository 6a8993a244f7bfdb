// The record of what a program did to a flash partition, written by the
// flash shim and replayed by the power-cut proofs (flash-cuts.h).
//
// The shim appends one record per operation to "mtd<N>.trace" in its folder
// when that file exists: a head, then `length` data bytes for the kinds that
// carry data.
//
//   'W'  a write into the page cache of "/dev/mtdblock<N>" (data)
//   'S'  the dirty blocks of that cache written back: fsync, fdatasync, the
//        last close, the program's exit
//   'P'  a program through "/dev/mtd<N>" (data)
//   'E'  an erase through "/dev/mtd<N>" (MEMERASE of `length` bytes)
#pragma once

#include <cstdint>

struct flash_trace_head {
  char kind;
  char zero[7];
  uint64_t offset;
  uint64_t length;
};
static_assert(sizeof(flash_trace_head) == 24, "a trace head is 24 bytes");

inline bool flash_trace_has_data(char kind) { return kind == 'W' || kind == 'P'; }
