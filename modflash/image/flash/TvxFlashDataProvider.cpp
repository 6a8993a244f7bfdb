/*
 * Streams one flash section through a fixed window. open looks up the flash layout, asks
 * TvxFlashLayout for the section's address, header size and current size, and keeps a copy of the
 * header. It then puts that header into the window. read, get and peek take bytes from the window,
 * and refill fetches the next agent read only once the window is empty. rewind reloads the saved
 * header without another agent read. open must succeed before any reading, and m_consumed never
 * exceeds the section size.
 */
#include "TvxFlashDataProvider.h"

#include "TvxAgent.h"
#include "TvxFlashLayout.h"
#include "TvxLog.h"

#include <algorithm>
#include <cstring>

// Every counter is reset before any check, so a failed open leaves good() false and no stale
// position from an earlier open.
bool TvxFlashDataProvider::open(TvxAgent &a_agent) {
  m_agent = &a_agent;
  m_consumed = 0;
  m_windowIndex = m_windowFill = 0;
  m_fetched = 0;
  m_header.clear();
  m_good = true;
  m_lastCount = 0;
  std::unique_ptr<TvxFlashLayout> layout = TvxFlashLayout::createForAgent(a_agent);
  if (!layout) {
    TVX_LOG_ERROR("Failed to open receiver, determine device layout");
    return m_good = false;
  }
  m_flashSizeKb = layout->flashSizeKb();
  uint32_t headerSize = 0;
  const int result = TvxFlashLayout::determineSectionSize(a_agent, m_sectionType, m_sectionAddress,
                                                          headerSize, m_sectionSize);
  if (result != TVX_SECTION_SIZE_VALID) {
    TVX_LOG_ERROR("Failed to find section %d size to initialize data provider (%d)",
                  m_sectionType, result);
    return m_good = false;
  }
  // The header is read once here and kept, so rewind can rebuild the stream start without touching
  // the flash again.
  m_header.resize(headerSize);
  if (a_agent.read(TvxFlashLayout::memoryKind(m_sectionType), m_sectionAddress, m_header.data(),
                   m_header.size()) != TVX_AGENT_OK) {
    TVX_LOG_ERROR("Unable to initialize, retrieve flash address %X", m_sectionAddress);
    return m_good = false;
  }
  if (!fillWindowWithHeader()) {
    TVX_LOG_ERROR("Unable to store intial header of %u bytes to provider window", headerSize);
    return m_good = false;
  }
  // The header is always shorter than the window, so the window is empty here only for a zero-size
  // header. The first data window is then fetched at once, unless the section is empty.
  if (windowAvailable() == 0 && m_sectionSize > m_fetched) return refill();
  return true;
}

bool TvxFlashDataProvider::fillWindowWithHeader() {
  // The header must leave room in the window: a header of 128 bytes or more is refused.
  if (m_header.size() >= TVX_WINDOW_SIZE) {
    TVX_LOG_ERROR("Cannot fill %u size window with %u bytes", static_cast<unsigned>(TVX_WINDOW_SIZE),
                  static_cast<unsigned>(m_header.size()));
    return false;
  }
  std::memcpy(m_window, m_header.data(), m_header.size());
  m_windowIndex = 0;
  m_windowFill = m_header.size();
  m_fetched = static_cast<uint32_t>(m_header.size());
  // The next agent read starts right after the header, since the header bytes already count as
  // fetched.
  m_nextAddress = m_sectionAddress + m_fetched;
  return true;
}

// Only the position is reset here. Data after the header is fetched again on demand by refill, and
// a provider that was never opened fails.
bool TvxFlashDataProvider::rewind() {
  m_consumed = 0;
  m_good = true;
  m_lastCount = 0;
  if (m_agent == nullptr || !fillWindowWithHeader()) {
    TVX_LOG_ERROR("Reset flash provider stream failed to fill window with %u",
                  static_cast<unsigned>(m_header.size()));
    return m_good = false;
  }
  return true;
}

bool TvxFlashDataProvider::refill() {
  // As an example, a 300-byte section with a 40-byte header refills 128, 128 and then 4 bytes.
  // After that the count is 0 and refill returns false.
  const uint32_t count =
      std::min<uint32_t>(m_sectionSize - m_fetched, static_cast<uint32_t>(TVX_WINDOW_SIZE));
  if (count == 0 || m_agent == nullptr) return false;
  if (m_agent->read(TvxFlashLayout::memoryKind(m_sectionType), m_nextAddress, m_window, count) !=
      TVX_AGENT_OK) {
    TVX_LOG_ERROR("Failed reading flash window of %d bytes at %X", static_cast<int>(count),
                  m_nextAddress);
    TVX_LOG_ERROR("Failed to refill window with %u bytes at %X", count, m_nextAddress);
    // After a failed read the window is emptied and the provider marked bad, so no later read
    // returns old window bytes.
    m_windowIndex = m_windowFill = 0;
    return m_good = false;
  }
  m_windowIndex = 0;
  m_windowFill = count;
  m_fetched += count;
  m_nextAddress += count;
  return true;
}

size_t TvxFlashDataProvider::read(uint8_t *a_buffer, size_t a_count) {
  // Bytes past the end of the section stay zero. For example, asking for 10 bytes when 4 remain
  // returns 4, and the other 6 bytes are 0.
  if (a_count != 0) std::memset(a_buffer, 0, a_count);
  size_t copied = 0;
  while (copied < a_count && m_good && m_consumed < m_sectionSize) {
    if (windowAvailable() == 0 && !refill()) break;
    const size_t count = std::min({a_count - copied, windowAvailable(),
                                   static_cast<size_t>(m_sectionSize - m_consumed)});
    std::memcpy(a_buffer + copied, m_window + m_windowIndex, count);
    m_windowIndex += count;
    m_consumed += static_cast<uint32_t>(count);
    copied += count;
  }
  m_lastCount = copied;
  return copied;
}

// Reaching the end of the section makes get fail without clearing good(); only an agent failure
// clears it.
bool TvxFlashDataProvider::get(uint8_t &a_byte) {
  if (!m_good) {
    m_lastCount = 0;
    return false;
  }
  return read(&a_byte, 1) == 1;
}

int TvxFlashDataProvider::get() {
  uint8_t byte = 0;
  // The result is the byte as 0..255, or -1 at the end of the section or after a failure.
  return get(byte) ? byte : -1;
}

// peek may refill the window but never advances m_windowIndex or m_consumed, so the next get
// returns the same byte.
int TvxFlashDataProvider::peek() {
  if (!m_good || m_consumed >= m_sectionSize) return -1;
  if (windowAvailable() == 0 && !refill()) return -1;
  return m_window[m_windowIndex];
}
