// Erases a range of the module's flash without losing what lies beside it.
//
// The flash erases whole 64 KB blocks: the boot loader's block erase clears
// the block of its address, and the UMAC's erase command every block its
// range touches. An erase of part of a block therefore wipes the rest of the
// block too; on flashes below 1 MB the last block holds the firmware's tail,
// the Config and the OTP together.
//
// The eraser erases block by block. A block that lies wholly inside the
// caller's target (the section being rewritten, or the range the user asked
// to erase) is erased directly. In any other block the bytes outside the
// target are kept: they are read, the block is erased, the ones that were
// not erased already (0xFF) are written back and read back to compare.
//
// A module that fails between such an erase and the verified write-back may
// have lost the kept bytes of that block: they are listed by unrestored()
// until the next erase, so that the caller can say what must be flashed
// again. A failure before the erase of a block leaves its bytes as they were.
// Before the block is erased, each run of kept bytes is saved to its rescue
// file in the current directory (tvxRescueFileName), which is removed once
// the run is written back and verified: the file of an unrestored range
// holds the bytes it held. A block whose kept bytes cannot be saved is not
// erased. The rescue file of an earlier failed erase that holds the same
// bytes is taken as it is and left in place (the user was told to write it
// back; writing it back removes it). One that holds other bytes stops the
// erase while the flash's bytes may be what an unfinished write-back of it
// left (every bit the file has set is still set); when they cannot be (the
// range was written since, say by a flash of the OTP), the file is stale: it
// is moved aside to "<name>.stale" and the erase goes on.
#pragma once

#include "STvxFlashRange.h"

#include <cstdint>
#include <vector>

class TvxAgent;

class TvxFlashEraser {
public:
  static constexpr uint32_t TVX_ERASE_BLOCK = 0x10000;

  TvxFlashEraser(TvxAgent &a_agent, uint64_t a_flashBytes)
      : m_agent(a_agent), m_flashBytes(a_flashBytes) {}

  // Erases [a_address, a_address + a_length) of the memory kind, keeping the
  // bytes of the touched blocks that lie outside a_target (which holds the
  // range). The Security Bit memory has no blocks: its erase goes to the
  // agent as it is. Returns an agent status.
  int erase(int a_kind, uint32_t a_address, uint32_t a_length, const STvxFlashRange &a_target);

  // Kept bytes (runs that were not 0xFF) that an erase cleared and that the
  // failed erase could not write back and verify.
  const std::vector<STvxFlashRange> &unrestored() const { return m_unrestored; }

private:
  // Erases [a_start, a_end) inside one block and restores a_keep around it.
  int eraseKeeping(int a_kind, uint64_t a_start, uint64_t a_end,
                   const std::vector<STvxFlashRange> &a_keep);
  int eraseDirect(int a_kind, uint64_t a_start, uint64_t a_end);

  TvxAgent &m_agent;
  uint64_t m_flashBytes;
  std::vector<STvxFlashRange> m_unrestored;
};
