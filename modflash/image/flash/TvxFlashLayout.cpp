/*
 * Computes where the flash sections lie and how large they may be, from the flash size alone. The
 * results go into process-wide tables that every static accessor reads. createForAgent asks the
 * agent for the size and passes it to createForSize, which checks it and builds a layout. Building
 * a layout rewrites the tables, so the most recently created layout decides what sectionAddress,
 * maximumSize and sectionsIn return.
 */
#include "TvxFlashLayout.h"

#include "TvxAgent.h"
#include "TvxLog.h"

namespace {

constexpr uint32_t TVX_KB = 1024;
constexpr uint32_t TVX_SMALL_FLASH_LIMIT_KB = 1024;
constexpr uint32_t TVX_MOTP_MAXIMUM = 0xB0;

constexpr const char *TVX_SECTION_NAMES[TvxFlashLayout::TVX_SECTION_COUNT] = {"Firmware", "Config",
                                                                             "OTP", "MOTP"};

// These tables are shared by every layout and rewritten by each constructor; they are not per
// instance.
uint32_t s_addresses[TvxFlashLayout::TVX_SECTION_COUNT] = {0, 0, 0, 0};
uint32_t s_maximumSizes[TvxFlashLayout::TVX_SECTION_COUNT] = {0xE0000, 0x10000, 0x10000, 0x10000};

bool known(int a_type) { return a_type >= 0 && a_type < TvxFlashLayout::TVX_SECTION_COUNT; }

}  // namespace

// For example, 512 KB puts Config at 0x7E000 and OTP at 0x7F000, 4 KB each, leaving Firmware
// 0x7E000 bytes. With 1024 KB, Config is at 0xE0000 and OTP at 0xF0000, 64 KB each, and Firmware
// gets 0xE0000 bytes.
TvxFlashLayout::TvxFlashLayout(uint32_t a_flashSizeKb) : m_flashSizeKb(a_flashSizeKb) {
  const uint32_t size = a_flashSizeKb * TVX_KB;
  const bool small = a_flashSizeKb < TVX_SMALL_FLASH_LIMIT_KB;
  s_addresses[TVX_SECTION_CONFIG] = size - (small ? 8 : 128) * TVX_KB;
  s_addresses[TVX_SECTION_OTP] = size - (small ? 4 : 64) * TVX_KB;
  s_addresses[TVX_SECTION_FIRMWARE] = 0;
  s_addresses[TVX_SECTION_MOTP] = 0;
  s_maximumSizes[TVX_SECTION_CONFIG] = (small ? 4 : 64) * TVX_KB;
  s_maximumSizes[TVX_SECTION_OTP] = (small ? 4 : 64) * TVX_KB;
  s_maximumSizes[TVX_SECTION_FIRMWARE] = s_addresses[TVX_SECTION_CONFIG];
  s_maximumSizes[TVX_SECTION_MOTP] = TVX_MOTP_MAXIMUM;
  for (int type : {TVX_SECTION_CONFIG, TVX_SECTION_OTP})
    TVX_LOG_DEBUG("Section type %d Size 0x%X (bytes) Address 0x%X\n", type, size,
                  s_addresses[type]);
}

std::unique_ptr<TvxFlashLayout> TvxFlashLayout::createForAgent(TvxAgent &a_agent) {
  uint32_t sizeKb = 0;
  // A failed query and a reported size of 0 are treated alike: no layout is built.
  if (!a_agent.flashSizeKb(sizeKb) || sizeKb == 0) {
    TVX_LOG_DEBUG("Unable to detect device size for this device");
    return nullptr;
  }
  TVX_LOG_DEBUG("Detected device size 0x%08X (kb)", sizeKb);
  return createForSize(sizeKb);
}

std::unique_ptr<TvxFlashLayout> TvxFlashLayout::createForSize(uint32_t a_flashSizeKb) {
  // A flash smaller than its two database sections has no room for a layout.
  if (a_flashSizeKb < 8 || a_flashSizeKb > UINT32_MAX / TVX_KB) {
    TVX_LOG_ERROR("Flash size %u KB cannot hold the flash sections", a_flashSizeKb);
    return nullptr;
  }
  return std::make_unique<TvxFlashLayout>(a_flashSizeKb);
}

bool TvxFlashLayout::sectionAddress(int a_type, uint32_t &a_address) {
  if (!known(a_type)) {
    TVX_LOG_DEBUG("Unknown section type %d\n", a_type);
    return false;
  }
  a_address = s_addresses[a_type];
  return true;
}

uint32_t TvxFlashLayout::maximumSize(int a_type) { return known(a_type) ? s_maximumSizes[a_type] : 0; }

const char *TvxFlashLayout::sectionName(int a_type) {
  return known(a_type) ? TVX_SECTION_NAMES[a_type] : "Unknown section";
}

int TvxFlashLayout::memoryKind(int a_type) {
  return isSecurityBitSection(a_type) ? TVX_MEMORY_SECURITY_BIT : TVX_MEMORY_MAIN_FLASH;
}

// The MOTP is skipped because it lives in the Security Bit memory, not the main flash. Overlap is
// tested on half-open ranges. On 1 MB, for example, 0x20 bytes at 0xDFFF0 touch Firmware and
// Config and give "Firmware, Config".
std::string TvxFlashLayout::sectionsIn(const STvxFlashRange &a_range) {
  std::string names;
  for (int type : {TVX_SECTION_FIRMWARE, TVX_SECTION_CONFIG, TVX_SECTION_OTP}) {
    const uint64_t start = s_addresses[type], end = start + s_maximumSizes[type];
    if (a_range.address < end && a_range.end() > start)
      names += (names.empty() ? "" : ", ") + std::string(TVX_SECTION_NAMES[type]);
  }
  return names;
}
