// Streams one flash section, header included, through a 128-byte window
// read through the agent. The section's current size comes from its header
// (TvxFlashLayout::determineSectionSize); an erased or invalid section
// cannot be opened. Besides a copy of the header, never more than one
// window of the section is held; each refill is one agent read of at most
// 128 bytes.
#pragma once

#include "TvxDataProvider.h"

#include <cstdint>
#include <vector>

class TvxAgent;

class TvxFlashDataProvider : public TvxDataProvider {
public:
  static constexpr size_t TVX_WINDOW_SIZE = 128;

  explicit TvxFlashDataProvider(int a_sectionType) : m_sectionType(a_sectionType) {}

  // Finds the section and fills the window with its header.
  bool open(TvxAgent &a_agent);
  // Starts over from the saved header.
  bool rewind();

  bool good() const override { return m_good; }
  int peek() override;
  int get() override;
  bool get(uint8_t &a_byte) override;
  // Zero-fills the buffer, then copies up to a_count bytes.
  size_t read(uint8_t *a_buffer, size_t a_count) override;
  size_t lastCount() const override { return m_lastCount; }

  uint32_t sectionSize() const { return m_sectionSize; }
  uint32_t headerSize() const { return static_cast<uint32_t>(m_header.size()); }

private:
  bool fillWindowWithHeader();
  bool refill();
  size_t windowAvailable() const { return m_windowFill - m_windowIndex; }

  TvxAgent *m_agent = nullptr;
  int m_sectionType;
  uint32_t m_flashSizeKb = 0;
  uint32_t m_sectionAddress = 0;
  uint32_t m_sectionSize = 0;
  uint32_t m_consumed = 0;
  uint8_t m_window[TVX_WINDOW_SIZE] = {};
  size_t m_windowIndex = 0;
  size_t m_windowFill = 0;
  uint32_t m_nextAddress = 0;
  // Bytes delivered to the window so far (header included).
  uint32_t m_fetched = 0;
  std::vector<uint8_t> m_header;
  bool m_good = true;
  size_t m_lastCount = 0;
};
