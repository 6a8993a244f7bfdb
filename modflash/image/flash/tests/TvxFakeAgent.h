// An agent over memory for tests of the flash streams and the library: NOR
// semantics (erase to 0xFF in 64 KB blocks, programming clears bits), the
// Security Bit memory written in place, a log of every operation, and faults
// chosen by operation number: one failing operation, or a module that goes
// silent at an operation and answers nothing from then on.
#pragma once

#include "TvxAgent.h"
#include "TvxSerialDevice.h"

#include <algorithm>
#include <string>
#include <vector>

struct STvxFakeOperation {
  char what;  // 'r' read, 'w' write, 'e' erase
  int kind;
  uint32_t address;
  size_t length;
};

class TvxFakeAgent : public TvxAgent {
public:
  static constexpr uint32_t TVX_BLOCK = 0x10000;

  explicit TvxFakeAgent(uint32_t a_flashSizeKb = 1024)
      : TvxAgent(s_serial), m_flash(size_t{a_flashSizeKb} * 1024, 0xFF), m_securityBits(0xB0, 0xFF),
        m_flashSizeKb(a_flashSizeKb) {
    m_securityBitSupported = true;
  }

  int connect() override { return TVX_AGENT_OK; }
  void prepareForReset() override {}
  int write(int a_kind, uint32_t a_address, const uint8_t *a_data, size_t a_length) override {
    m_log.push_back({'w', a_kind, a_address, a_length});
    if (failNow()) return TVX_AGENT_TIMEOUT;
    std::vector<uint8_t> &memory = memoryOf(a_kind);
    if (a_address + a_length > memory.size()) return TVX_AGENT_ERROR_ANSWER;
    // Going silent in the middle of a write: the first half is programmed.
    const bool silencing = silentNow();
    if (silentBefore()) return TVX_AGENT_TIMEOUT;
    if (silencing) a_length /= 2;
    for (size_t i = 0; i < a_length; ++i)
      memory[a_address + i] = a_kind == TVX_MEMORY_SECURITY_BIT ? a_data[i] : memory[a_address + i] & a_data[i];
    return silencing ? TVX_AGENT_TIMEOUT : TVX_AGENT_OK;
  }
  int read(int a_kind, uint32_t a_address, uint8_t *a_buffer, size_t a_length) override {
    m_log.push_back({'r', a_kind, a_address, a_length});
    if (failNow() || silentNow() || silentBefore()) return TVX_AGENT_READ_FAILED;
    const std::vector<uint8_t> &memory = memoryOf(a_kind);
    if (a_address + a_length > memory.size()) return TVX_AGENT_ERROR_ANSWER;
    std::copy_n(memory.begin() + a_address, a_length, a_buffer);
    if (m_log.size() == m_flipAt && a_length > 0) a_buffer[0] ^= 0x01;
    return TVX_AGENT_OK;
  }
  int erase(int a_kind, uint32_t a_address, size_t a_length) override {
    m_log.push_back({'e', a_kind, a_address, a_length});
    if (failNow() || silentBefore()) return TVX_AGENT_ERROR_ANSWER;
    if (a_kind == TVX_MEMORY_SECURITY_BIT) return TVX_AGENT_OK;
    // Going silent during an erase: the blocks are erased, no answer comes.
    uint32_t first = a_address / TVX_BLOCK * TVX_BLOCK;
    for (uint64_t at = first; at < a_address + a_length && at < m_flash.size(); at += TVX_BLOCK)
      std::fill_n(m_flash.begin() + static_cast<long>(at), TVX_BLOCK, 0xFF);
    return silentNow() ? TVX_AGENT_TIMEOUT : TVX_AGENT_OK;
  }
  bool deviceFlashSizeKb(uint32_t &a_sizeKb) override {
    a_sizeKb = m_flashSizeKb;
    return m_flashSizeKb != 0;
  }
  const char *name() const override { return "Fake"; }
  bool getVariant(uint32_t &a_hw, uint32_t &a_product) override {
    a_hw = m_hwVariant;
    a_product = m_productVariant;
    return m_variantKnown;
  }
  bool classifyAnswer(const char *, size_t, std::string &) const override { return false; }
  size_t unformat(const char *, size_t, uint8_t *, size_t) const override { return 0; }
  const char *lineSeparator() const override { return "\n"; }
  char terminator() const override { return '\n'; }
  const char *variantKey() const override { return "hardware_variant"; }

  void place(uint32_t a_address, const std::vector<uint8_t> &a_bytes) {
    std::copy(a_bytes.begin(), a_bytes.end(), m_flash.begin() + a_address);
  }
  // The operation with this 1-based number fails.
  void failOperation(size_t a_number) { m_failAt = a_number; }
  // The module stops answering at operation a_number (1-based): a write
  // then programs half its bytes, an erase erases, and every later
  // operation fails.
  void goSilentAt(size_t a_number) { m_silentAt = a_number; }
  // The read that is operation a_number returns its first byte flipped.
  void flipReadOperation(size_t a_number) { m_flipAt = a_number; }

  std::vector<uint8_t> m_flash;
  std::vector<uint8_t> m_securityBits;
  std::vector<STvxFakeOperation> m_log;
  uint32_t m_flashSizeKb;
  uint32_t m_hwVariant = 0;
  uint32_t m_productVariant = 1;
  bool m_variantKnown = true;

private:
  bool failNow() const { return m_log.size() == m_failAt; }
  bool silentNow() const { return m_silentAt != 0 && m_log.size() == m_silentAt; }
  bool silentBefore() const { return m_silentAt != 0 && m_log.size() > m_silentAt; }
  std::vector<uint8_t> &memoryOf(int a_kind) {
    return a_kind == TVX_MEMORY_SECURITY_BIT ? m_securityBits : m_flash;
  }

  size_t m_failAt = 0;
  size_t m_flipAt = 0;
  size_t m_silentAt = 0;
  static inline TvxSerialDevice s_serial{};
};
