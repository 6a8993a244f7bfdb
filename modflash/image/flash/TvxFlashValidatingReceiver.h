// Writes blocks to one flash section through the agent and verifies each by
// reading it back.
//
// Opening erases the section first: the larger of the requested length and
// the section's current size (from its header), or the section's maximum
// size when its header is erased or invalid, so that no part of an older,
// longer content survives behind the new one. A request larger than the
// section's maximum size is refused: it would run into the next section.
// Bytes that share an erase block with the section but lie outside it are
// kept (TvxFlashEraser); those a failed open could not restore are listed by
// unrestored().
//
// openRange() serves a write of raw bytes at any address of the main flash
// (a rescue file written back): it erases only that range, keeping the rest
// of its blocks, and the writes then go on there with the same read-back.
#pragma once

#include "STvxFlashRange.h"
#include "TvxDataReceiver.h"
#include "TvxFlashLayout.h"

#include <vector>

#include <cstdint>
#include <memory>

class TvxAgent;

class TvxFlashValidatingReceiver : public TvxDataReceiver {
public:
  // A receiver opened by openRange() has no section (-1).
  explicit TvxFlashValidatingReceiver(int a_sectionType = -1) : m_sectionType(a_sectionType) {}

  // Erases the section for a_length bytes of new content.
  bool open(TvxAgent &a_agent, uint32_t a_length);
  // Erases [a_address, a_address + a_length) of the main flash (of
  // a_flashBytes bytes) for new content.
  bool openRange(TvxAgent &a_agent, uint32_t a_address, uint32_t a_length, uint64_t a_flashBytes);
  // Writes the block at the current address and reads it back; the address
  // advances only when both agree.
  bool write(const uint8_t *a_block, size_t a_size) override;

  bool isOpen() const { return m_opened; }
  uint32_t writeAddress() const { return m_writeAddress; }
  // Bytes the open erased.
  uint32_t erasedLength() const { return m_erasedLength; }
  // Data beside the section that a failed open erased and could not restore.
  const std::vector<STvxFlashRange> &unrestored() const { return m_unrestored; }

private:
  TvxAgent *m_agent = nullptr;
  int m_sectionType;
  int m_memoryKind = 0;  // the agent memory kind, set by the open
  uint32_t m_writeAddress = 0;
  uint32_t m_erasedLength = 0;
  bool m_opened = false;
  std::unique_ptr<TvxFlashLayout> m_layout;
  std::vector<STvxFlashRange> m_unrestored;
};
