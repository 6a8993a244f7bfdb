// Power cuts at every point of a recorded flash trace (flash-trace.h): the
// flash states that a cut can leave, each judged by the proof.
//
// The model, never kinder than the kernel and the chip:
// - A program ("P") reaches the flash byte by byte (NOR: old AND new); a cut
//   can fall after any byte.
// - An erase ("E", and the erase that precedes each write-back of a block)
//   can be cut part way: the block is then erased from its start up to some
//   byte, or from its end down to some byte, the rest unchanged.
// - Writes into the block device's cache ("W") reach the flash only as whole
//   erase blocks, each erased and programmed back with its cached content,
//   and only up to the next sync ("S"): at a cut, none of the writes since
//   the last sync, or any prefix of them, or all, may have reached the
//   cache's write-back, and the blocks that the write-back rewrites may
//   reach the flash in any order.
//   Trying every order of every prefix grows as the factorial of the number
//   of dirty blocks; the replay tries, for each prefix of the writes, the
//   blocks in ascending order, in descending order, and each block first
//   with the others after it in ascending order, every cut point of each.
//   Every pair of blocks is so written in both orders, and every block
//   alone, which is what a store that orders its writes must survive: a
//   commit block that reaches the flash before the data it commits, or a
//   second copy rewritten before the first is complete.
// The character device and the block device's cache are not mixed between
// two syncs (the replay refuses such a trace).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct trace_event {
  char kind;
  uint64_t offset;
  uint64_t length;            // bytes erased ('E'), or data.size()
  std::vector<uint8_t> data;  // 'W', 'P'
};

// The events of a trace file; an unreadable or torn file throws
// std::runtime_error.
std::vector<trace_event> trace_load(const std::string &path);

struct cut_figures {
  uint64_t tried = 0;  // cut points
  uint64_t lost = 0;   // cut points whose state the proof judged a loss
};

// Replays `trace` on `start` and calls `intact` for the flash state of each
// cut point (once per run of equal states). `end` (when given) receives the
// state after the whole trace. Throws std::runtime_error for a trace that
// mixes the devices between syncs or ends with writes not written back.
cut_figures trace_cuts(const std::vector<uint8_t> &start, const std::vector<trace_event> &trace,
                       uint32_t erase_size, const std::function<bool(const std::vector<uint8_t> &)> &intact,
                       std::vector<uint8_t> *end = nullptr);

// Whether any erase of the trace touches [offset, offset + length).
bool trace_erases(const std::vector<trace_event> &trace, uint32_t erase_size, uint64_t offset,
                  uint64_t length);

// Sends standard error to /dev/null while it lives: the stores' readers
// complain about the torn states that a proof shows them.
class stderr_silenced {
 public:
  stderr_silenced();
  ~stderr_silenced();
  stderr_silenced(const stderr_silenced &) = delete;
  stderr_silenced &operator=(const stderr_silenced &) = delete;

 private:
  int m_saved;
};
