/*
 * Prepares part of the flash for writing by erasing it first, then writes and verifies each block.
 * open targets a named section and openRange a raw main-flash range; both hand the erase to a
 * TvxFlashEraser. Bytes sharing the touched erase blocks but lying outside the target are kept,
 * and any that could not be restored are copied into m_unrestored. write requires a successful
 * open and programs consecutive blocks from the start address. Each block is read back and
 * compared before the address advances.
 */
#include "TvxFlashValidatingReceiver.h"

#include "TvxAgent.h"
#include "TvxFlashEraser.h"
#include "TvxLog.h"

#include <algorithm>
#include <cstring>
#include <vector>

bool TvxFlashValidatingReceiver::open(TvxAgent &a_agent, uint32_t a_length) {
  m_agent = &a_agent;
  m_opened = false;
  m_erasedLength = 0;
  m_unrestored.clear();
  // The layout is kept as a member, and creating it also refreshes the process-wide section tables
  // that the calls below read.
  m_layout = TvxFlashLayout::createForAgent(a_agent);
  if (!m_layout) {
    TVX_LOG_ERROR("Failed to open receiver, determine device layout");
    return false;
  }
  uint32_t address = 0, headerSize = 0, sectionSize = 0;
  const int result =
      TvxFlashLayout::determineSectionSize(a_agent, m_sectionType, address, headerSize, sectionSize);
  // Only an unreadable or unknown section stops the open. An erased or invalid header falls back
  // to the maximum size, so whatever might be stored there is cleared.
  if (result == TVX_SECTION_SIZE_UNKNOWN) {
    TVX_LOG_ERROR("Failed to open flash receiver, cannot determine section size");
    return false;
  }
  const uint32_t maximum = TvxFlashLayout::maximumSize(m_sectionType);
  if (result != TVX_SECTION_SIZE_VALID) {
    sectionSize = maximum;
    TVX_LOG_DEBUG("FlashReceiver section is invalid or empty, as a precaution the full size %08X "
                  "will be erased", sectionSize);
  }
  TVX_LOG_DEBUG("FlashReceiver CURRENT hdr:sectionSize %u hdr:headerSize %u layout:baseAddress 0x%08X",
                sectionSize, headerSize, address);
  // Data longer than the section's maximum is refused before anything is erased.
  if (a_length > maximum) {
    TVX_LOG_ERROR("%u bytes do not fit the %s section of %u bytes", a_length,
                  TvxFlashLayout::sectionName(m_sectionType), maximum);
    return false;
  }
  // The erase covers the larger of the new data and the current contents. For example, a current
  // size of 0x3000 with 0x1000 new bytes erases 0x3000, so no old tail stays behind the new data.
  const uint32_t length = std::max(a_length, sectionSize);
  TVX_LOG_DEBUG("FlashReceiver erasing maximum (%08X) of requested bytes (%08X) and section size (%08X)",
                length, a_length, sectionSize);
  // The whole section may be cleared; whatever shares its blocks is kept.
  TvxFlashEraser eraser(a_agent, uint64_t{m_layout->flashSizeKb()} * 1024);
  // The target is the whole section at its maximum size, so only bytes outside the section that
  // share its erase blocks are read, kept and written back.
  const int status =
      eraser.erase(TvxFlashLayout::memoryKind(m_sectionType), address, length, {address, maximum});
  // The unrestored ranges are copied before the status is checked, so they stay available even
  // after a failed erase.
  m_unrestored = eraser.unrestored();
  if (status != TVX_AGENT_OK) {
    TVX_LOG_ERROR("Unable to open flash receiver, cannot erase section address 0x%08X, len %u (%d)",
                  address, length, status);
    return false;
  }
  TVX_LOG_DEBUG("FlashReceiver Erased %u bytes at this address", length);
  m_writeAddress = address;
  m_erasedLength = length;
  m_memoryKind = TvxFlashLayout::memoryKind(m_sectionType);
  m_opened = true;
  return true;
}

bool TvxFlashValidatingReceiver::openRange(TvxAgent &a_agent, uint32_t a_address, uint32_t a_length,
                                           uint64_t a_flashBytes) {
  m_agent = &a_agent;
  m_opened = false;
  m_erasedLength = 0;
  m_unrestored.clear();
  // The sum is done in 64 bits, so a range near the top of the address space cannot wrap around
  // and pass the check.
  if (uint64_t{a_address} + a_length > a_flashBytes) {
    TVX_LOG_ERROR("%u bytes at 0x%08X reach past the end of the flash (0x%08llX)", a_length, a_address,
                  static_cast<unsigned long long>(a_flashBytes));
    return false;
  }
  TvxFlashEraser eraser(a_agent, a_flashBytes);
  // Here the target is the range itself, so every byte of the touched blocks outside it is kept.
  const int status = eraser.erase(TVX_MEMORY_MAIN_FLASH, a_address, a_length, {a_address, a_length});
  m_unrestored = eraser.unrestored();
  if (status != TVX_AGENT_OK) {
    TVX_LOG_ERROR("Unable to open flash receiver, cannot erase address 0x%08X, len %u (%d)", a_address,
                  a_length, status);
    return false;
  }
  m_writeAddress = a_address;
  m_erasedLength = a_length;
  m_memoryKind = TVX_MEMORY_MAIN_FLASH;
  m_opened = true;
  return true;
}

bool TvxFlashValidatingReceiver::write(const uint8_t *a_block, size_t a_size) {
  if (!m_opened || m_agent == nullptr) {
    TVX_LOG_ERROR("Flash receiver written before it was opened");
    return false;
  }
  const int kind = m_memoryKind;
  int status = m_agent->write(kind, m_writeAddress, a_block, a_size);
  if (status != TVX_AGENT_OK) {
    TVX_LOG_ERROR("Failed initial write of %u @ 0x%X (%d)", static_cast<unsigned>(a_size),
                  m_writeAddress, status);
    return false;
  }
  // Every block is read back into a separate buffer and compared. A successful agent write alone
  // does not count as success.
  std::vector<uint8_t> back(a_size);
  status = m_agent->read(kind, m_writeAddress, back.data(), a_size);
  if (status != TVX_AGENT_OK) {
    TVX_LOG_ERROR("Failed validating readback of %u @ 0x%X (%d)", static_cast<unsigned>(a_size),
                  m_writeAddress, status);
    return false;
  }
  // A zero-size block skips the comparison and passes once both agent calls succeed.
  if (a_size != 0 && std::memcmp(back.data(), a_block, a_size) != 0) {
    TVX_LOG_ERROR("Validate comparison of %u bytes at 0x%X failed", static_cast<unsigned>(a_size),
                  m_writeAddress);
    return false;
  }
  TVX_LOG_DEBUG("Wrote %u bytes to 0x%X", static_cast<unsigned>(a_size), m_writeAddress);
  // The address advances only after a verified block, so consecutive calls lay blocks end to end
  // from the opening address.
  m_writeAddress += static_cast<uint32_t>(a_size);
  return true;
}
