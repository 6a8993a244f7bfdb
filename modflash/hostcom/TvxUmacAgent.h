// Agent for the radio module's firmware command interpreter (UMAC), used for
// every USB product id other than the boot loader's.
//
// Flash is memory-mapped: main flash offset A at 0xF8000000 | (A & 0xFFFFFF),
// the Security Bit memory at 0xF6000000 | (A & 0xFFFFFF). Numbers in commands
// are lower-case hex without prefix:
//   "mw b <address> <count> <XX XX .. >"  write up to 128 bytes;
//   "mr b <address> <count>"              read up to 128 bytes;
//   "erase b <address> <count>"           erase up to 64 KB.
// A read answer is LF, each byte as two hex digits and a blank, LF. An error
// answer is LF "0x" <code> LF; answers shorter than five characters are good
// when they end with LF or LF CR.
//
// Calibrations are switched off (MIB 11-42-1-9 set to 0) on connect and the
// saved setting is written back before the module is reset or left.
#pragma once

#include "TvxAgent.h"

class TvxUmacAgent : public TvxAgent {
public:
  static constexpr size_t TVX_ANSWER_SIZE = 256;
  static constexpr size_t TVX_CHUNK = 128;
  // A full 128-byte read answer is LF, 128 "XX " groups and LF (386); the
  // buffer leaves room beyond it so that the prompt ends the answer.
  static constexpr size_t TVX_READ_ANSWER_SIZE = 388;
  static constexpr uint32_t TVX_ERASE_PIECE = 0x10000;
  static constexpr uint32_t TVX_MAIN_FLASH_WINDOW = 0xF8000000;
  static constexpr uint32_t TVX_SECURITY_BIT_WINDOW = 0xF6000000;

  explicit TvxUmacAgent(TvxSerialDevice &a_serial);

  int connect() override;
  void prepareForReset() override;
  int write(int a_kind, uint32_t a_address, const uint8_t *a_data, size_t a_length) override;
  int read(int a_kind, uint32_t a_address, uint8_t *a_buffer, size_t a_length) override;
  int erase(int a_kind, uint32_t a_address, size_t a_length) override;
  bool deviceFlashSizeKb(uint32_t &a_sizeKb) override;
  const char *name() const override { return "UMAC"; }
  bool getVariant(uint32_t &a_hwVariant, uint32_t &a_productVariant) override;
  bool classifyAnswer(const char *a_answer, size_t a_length, std::string &a_errorText) const override;
  size_t unformat(const char *a_answer, size_t a_length, uint8_t *a_out,
                  size_t a_capacity) const override;
  const char *lineSeparator() const override { return "\n"; }
  char terminator() const override { return '\n'; }
  const char *variantKey() const override { return "hardware_variant"; }

  // The bus address of a flash or Security Bit offset.
  static uint32_t busAddress(int a_kind, uint32_t a_address);
  // The saved calibration setting ("" until saved).
  const std::string &savedCalibration() const { return m_savedCalibration; }

private:
  int disableCalibrations();
  bool variantFromMib(std::string &a_text);

  std::string m_savedCalibration;
  bool m_calibrationSaved = false;
};
