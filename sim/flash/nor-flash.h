// NOR flash behind the kernel's mtdblock driver, for the power-cut proofs of
// the flash stores.
//
// NOR semantics: erasing sets a whole erase block to 0xFF; programming only
// clears bits (the stored byte becomes old AND new). The mtdblock write path:
// a write into an erase block reads the block, erases it and programs the
// whole block back with the new bytes merged in, one block after the other.
//
// The emulator records every erase and program it performs. A power cut can
// strike after any erase and after any byte of a program; since the code
// before a cut behaves exactly as in an uncut run, replaying the recorded
// operations of one uncut run up to each cut point gives the flash state of
// every cut point (`nor_for_each_cut`).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "mtd.h"

struct nor_op {
  bool erase;                 // else program
  uint64_t offset;            // block start for an erase
  uint64_t length;            // erased bytes (an erase)
  std::vector<uint8_t> data;  // programmed bytes (a program)
};

struct nor_flash : flash_dev {
  std::vector<uint8_t> bytes;
  bool recording = false;
  std::vector<nor_op> trace;
  uint64_t erases = 0, programs = 0, writes = 0;
};

// A fresh flash of `size` bytes in erase blocks of `erase_size`, all erased.
// Close it through flash_dev_close (or delete it).
nor_flash *nor_flash_new(uint64_t size, uint32_t erase_size);

// Applies one recorded operation to an image (NOR semantics).
void nor_apply(std::vector<uint8_t> *image, const nor_op &op);

// The number of cut points of a trace: the point before the first operation,
// one after each erase and one after each programmed byte.
uint64_t nor_cut_points(const std::vector<nor_op> &trace);

// Calls `visit` with the flash state of every cut point of `trace` applied to
// `start`, in order. `changed` is false when the last unit (an erase of an
// erased block, a programmed 0xFF) left the state as it was at the point
// before, so a caller may reuse that point's verdict.
void nor_for_each_cut(const std::vector<uint8_t> &start, const std::vector<nor_op> &trace,
                      const std::function<void(const std::vector<uint8_t> &state, bool changed)> &visit);
