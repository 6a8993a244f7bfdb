// Where the four sections of the radio module's flash lie and how large they
// may be; both follow from the flash size alone.
//
//   type  name        medium               address                  maximum size
//   0     "Firmware"  main flash           0                        the Config address
//   1     "Config"    main flash           size - 8 KB (< 1 MB)     4 KB (< 1 MB)
//                                          size - 128 KB otherwise  64 KB otherwise
//   2     "OTP"       main flash           size - 4 KB (< 1 MB)     4 KB (< 1 MB)
//                                          size - 64 KB otherwise   64 KB otherwise
//   3     "MOTP"      Security Bit memory  0                        176 bytes (0xB0)
//
// The tables are process-wide: creating a layout recomputes them for its
// flash size, and every user reads the same tables. Before any layout exists
// all addresses are 0 and the maximum sizes 0xE0000, 0x10000, 0x10000 and
// 0x10000.
#pragma once

#include "STvxFlashRange.h"

#include <cstdint>
#include <memory>
#include <string>

class TvxAgent;

enum TvxSectionType : int {
  TVX_SECTION_FIRMWARE = 0,
  TVX_SECTION_CONFIG = 1,
  TVX_SECTION_OTP = 2,
  TVX_SECTION_MOTP = 3,
};

// Outcomes of determining a section's current size.
enum TvxSectionSizeResult : int {
  TVX_SECTION_SIZE_VALID = 0,     // from a valid header
  TVX_SECTION_SIZE_ERASED = -1,   // header all 0xFF: the maximum size
  TVX_SECTION_SIZE_INVALID = -2,  // unknown or invalid header: the maximum size
  TVX_SECTION_SIZE_UNKNOWN = -3,  // unknown type, or the flash could not be read
};

class TvxFlashLayout {
public:
  static constexpr int TVX_SECTION_COUNT = 4;

  explicit TvxFlashLayout(uint32_t a_flashSizeKb);
  virtual ~TvxFlashLayout() = default;

  // The layout for the agent's flash size (the user's override, else the
  // identified size); nullptr when the size is unknown.
  static std::unique_ptr<TvxFlashLayout> createForAgent(TvxAgent &a_agent);
  static std::unique_ptr<TvxFlashLayout> createForSize(uint32_t a_flashSizeKb);

  uint32_t flashSizeKb() const { return m_flashSizeKb; }

  // False for unknown types.
  static bool sectionAddress(int a_type, uint32_t &a_address);
  // 0 for unknown types.
  static uint32_t maximumSize(int a_type);
  // "Unknown section" for unknown types.
  static const char *sectionName(int a_type);
  // Whether the section lives in the Security Bit memory (only the MOTP).
  static bool isSecurityBitSection(int a_type) { return a_type == TVX_SECTION_MOTP; }
  // The agent memory kind of the section's reads, writes and erases.
  static int memoryKind(int a_type);
  // The names of the main flash sections a range overlaps, joined by ", ".
  static std::string sectionsIn(const STvxFlashRange &a_range);

  // Reads the section's header through the agent and tells its current
  // size (header, data and trailer), its address and its header size.
  // Returns a TvxSectionSizeResult; the header size is set whenever the
  // header could be told from its signature.
  static int determineSectionSize(TvxAgent &a_agent, int a_type, uint32_t &a_address,
                                  uint32_t &a_headerSize, uint32_t &a_sectionSize);

private:
  uint32_t m_flashSizeKb;
};
