// Agent for the radio module's boot loader (USB product id F001).
//
// The boot loader passes bytes through to the SPI NOR flash:
//   "sw b 0 <n> <b1> .. <bn>"          sends n bytes (opcode, 24-bit address,
//                                       data) to the flash;
//   "sr b 0 <n> <b1> .. <bn> <count>"  sends n bytes, then reads count bytes.
// Opcodes: 9F identify (three id bytes), D8 64 KB block erase, 02 page program
// (up to 8 data bytes per command here), 03 read (up to 256 bytes).
//
// Answers end with "\n\r" before the prompt. An error answer is exactly eight
// characters, starts with LF, CR, "!" or a blank, has a line end at position 7
// and carries a two-character code at positions 4 and 5 (e.g. LF CR "! 0E"
// LF CR). Read answers are hex dumps: two line-end characters, then lines of
// up to 16 bytes, each byte two hex digits and a blank, each line followed by
// two line-end characters; the last line may lack its final blank.
#pragma once

#include "TvxAgent.h"

class TvxBootloaderAgent : public TvxAgent {
public:
  static constexpr size_t TVX_ANSWER_SIZE = 256;
  static constexpr size_t TVX_PROGRAM_CHUNK = 8;
  static constexpr size_t TVX_READ_CHUNK = 256;
  static constexpr uint32_t TVX_BLOCK_SIZE = 0x10000;
  static constexpr uint32_t TVX_PAGE_SIZE = 256;
  static constexpr size_t TVX_DUMP_LINE_BYTES = 16;
  // A full 256-byte read answer has two leading line-end characters and 16
  // lines of 48 characters and two line-end characters each (802); the
  // buffer leaves room beyond it so that the prompt ends the answer.
  static constexpr size_t TVX_READ_ANSWER_SIZE = 2 + 16 * (48 + 2) + 2;

  explicit TvxBootloaderAgent(TvxSerialDevice &a_serial) : TvxAgent(a_serial) {}

  int connect() override;
  void prepareForReset() override {}
  int write(int a_kind, uint32_t a_address, const uint8_t *a_data, size_t a_length) override;
  int read(int a_kind, uint32_t a_address, uint8_t *a_buffer, size_t a_length) override;
  int erase(int a_kind, uint32_t a_address, size_t a_length) override;
  bool deviceFlashSizeKb(uint32_t &a_sizeKb) override;
  const char *name() const override { return "Bootloader"; }
  bool getVariant(uint32_t &a_hwVariant, uint32_t &a_productVariant) override {
    return variantFromStatus(a_hwVariant, a_productVariant);
  }
  bool classifyAnswer(const char *a_answer, size_t a_length, std::string &a_errorText) const override;
  size_t unformat(const char *a_answer, size_t a_length, uint8_t *a_out,
                  size_t a_capacity) const override;
  const char *lineSeparator() const override { return "\n\r"; }
  char terminator() const override { return '\r'; }
  const char *variantKey() const override { return "product_variant"; }

  // Command texts.
  static std::string eraseCommand(uint32_t a_address);
  static std::string programCommand(uint32_t a_address, const uint8_t *a_data, size_t a_count);
  static std::string readCommand(uint32_t a_address, size_t a_count);

private:
  int identifyFlash();

  uint32_t m_flashSizeKb = 0;
};
