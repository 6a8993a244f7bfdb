// The boot loader personality: greeting, "se", "sb", "status" and the SPI
// pass-through "sw b 0 <n> <bytes>" / "sr b 0 <n> <bytes> <count>" with the
// flash opcodes 9F (identify), D8 (64 KB block erase), 02 (page program, up
// to 8 data bytes) and 03 (read, up to 256 bytes).
//
// Good answers end with LF CR. Read data comes as a hex dump after LF CR:
// full lines are sixteen "XX " groups (48 characters) and LF CR; the last,
// shorter line ends without its final blank. Anything malformed gets the
// eight-character error answer LF CR "! " <code> LF CR.
#pragma once

#include "TvxSimFlash.h"
#include "TvxSimProtocol.h"

#include <cstdint>
#include <string>
#include <vector>

class TvxSimBootloader : public TvxSimProtocol {
public:
  static constexpr const char *TVX_ERR_UNKNOWN = "01";
  static constexpr const char *TVX_ERR_SYNTAX = "02";
  static constexpr const char *TVX_ERR_OPCODE = "03";
  static constexpr size_t TVX_MAX_PROGRAM = 8;
  static constexpr size_t TVX_MAX_READ = 256;

  TvxSimBootloader(TvxSimFlash &a_flash, uint32_t a_jedecId, std::string a_variant)
      : m_flash(a_flash), m_jedecId(a_jedecId), m_variant(std::move(a_variant)) {}

  char terminator() const override { return '\r'; }
  bool execute(const std::string &a_command, std::string &a_answer) override;
  std::string errorAnswer(const std::string &a_code) const override;

  // The hex dump form of read data.
  static std::string dump(const uint8_t *a_bytes, size_t a_count);

private:
  std::string spiWrite(const std::vector<uint8_t> &a_bytes);
  std::string spiRead(const std::vector<uint8_t> &a_bytes, uint32_t a_count);

  TvxSimFlash &m_flash;
  uint32_t m_jedecId;
  std::string m_variant;
};
