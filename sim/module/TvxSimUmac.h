// The firmware (UMAC) personality: greeting, "fli", "version", "status",
// "mib q b <c-g-r-e>", "mib s <c-g-r-e> <value>", "mw b", "mr b" and
// "erase b" on the main flash window 0xF8000000 and the Security Bit window
// 0xF6000000, "secbitlock q" and "reset" (no answer).
//
// Answers start and end with LF; read data is LF, each byte as "XX ", LF.
// Errors are LF "0x" <code> LF. Up to 128 bytes per "mw"/"mr" and 64 KB per
// "erase", which erases every 64 KB block the range touches. The Security Bit
// memory is not erased.
#pragma once

#include "TvxSimFlash.h"
#include "TvxSimMibStore.h"
#include "TvxSimProtocol.h"
#include "TvxSimSecurityBits.h"

#include <functional>
#include <string>
#include <vector>

class TvxSimUmac : public TvxSimProtocol {
public:
  static constexpr const char *TVX_ERR_UNKNOWN = "80000001";
  static constexpr const char *TVX_ERR_ARGUMENT = "80000002";
  static constexpr const char *TVX_ERR_NO_MIB = "80000003";
  static constexpr const char *TVX_ERR_ACCESS = "80000004";
  static constexpr uint32_t TVX_MAX_TRANSFER = 128;
  static constexpr uint32_t TVX_MAX_ERASE = 0x10000;

  TvxSimUmac(TvxSimFlash &a_flash, TvxSimSecurityBits &a_securityBits, TvxSimMibStore &a_mibs,
             uint32_t a_jedecId, std::string a_variant)
      : m_flash(a_flash), m_securityBits(a_securityBits), m_mibs(a_mibs), m_jedecId(a_jedecId),
        m_variant(std::move(a_variant)) {}

  char terminator() const override { return '\n'; }
  bool execute(const std::string &a_command, std::string &a_answer) override;
  std::string errorAnswer(const std::string &a_code) const override;

  static std::string dump(const uint8_t *a_bytes, size_t a_count);
  // Called after a "reset" has returned the MIBs to their start-up values.
  void setResetHook(std::function<void()> a_hook) { m_resetHook = std::move(a_hook); }

private:
  enum class Window { Flash, SecurityBit, None };
  Window decode(uint32_t a_address, uint32_t &a_offset, uint32_t a_count) const;
  std::string memoryWrite(const std::vector<std::string> &a_words);
  std::string memoryRead(const std::vector<std::string> &a_words);
  std::string erase(const std::vector<std::string> &a_words);
  std::string mib(const std::vector<std::string> &a_words);
  std::string flashInfo() const;

  TvxSimFlash &m_flash;
  TvxSimSecurityBits &m_securityBits;
  TvxSimMibStore &m_mibs;
  uint32_t m_jedecId;
  std::string m_variant;
  std::function<void()> m_resetHook;
};
