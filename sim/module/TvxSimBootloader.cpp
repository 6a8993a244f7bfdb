/*
 * Simulates the boot loader command set. execute splits a command line into tokens and answers the
 * plain commands itself. It hands "sw" and "sr" through parseSpi to spiWrite and spiRead, which
 * turn flash opcodes into calls on TvxSimFlash. Every failure is worded by errorAnswer, and
 * execute always returns true.
 */
#include "TvxSimBootloader.h"

#include "TvxSimText.h"

namespace {

constexpr const char *TVX_GOOD = "\n\r";
constexpr uint8_t TVX_OP_IDENTIFY = 0x9F;
constexpr uint8_t TVX_OP_ERASE = 0xD8;
constexpr uint8_t TVX_OP_PROGRAM = 0x02;
constexpr uint8_t TVX_OP_READ = 0x03;
constexpr size_t TVX_LINE_BYTES = 16;

// Bytes 1–3 after the opcode form a big-endian address; callers check that at least four bytes are
// present. For 03 01 02 03 this gives 0x010203.
uint32_t address24(const std::vector<uint8_t> &a_bytes) {
  return (uint32_t{a_bytes[1]} << 16) | (uint32_t{a_bytes[2]} << 8) | a_bytes[3];
}

// "sw b 0 <n> <b1..bn>" or "sr b 0 <n> <b1..bn> <count>": the bytes and, for
// a read, the count; false when the line does not have that form.
bool parseSpi(const std::vector<std::string> &a_tokens, bool a_read, std::vector<uint8_t> &a_bytes,
              uint32_t &a_count) {
  // For "sr b 0 4 03 00 10 00 20" there are 9 tokens, 4 + 4 + 1, giving the bytes 03 00 10 00 and
  // the count 0x20.
  if (a_tokens.size() < 5 || a_tokens[1] != "b" || a_tokens[2] != "0") return false;
  auto n = tvxsim::parseHex(a_tokens[3], 4);
  // Refusing n = 0 makes sure bytes[0] exists for spiWrite and spiRead.
  if (!n || *n == 0 || a_tokens.size() != 4 + *n + (a_read ? 1 : 0)) return false;
  for (uint32_t i = 0; i < *n; ++i) {
    auto byte = tvxsim::parseHex(a_tokens[4 + i], 2);
    if (!byte) return false;
    a_bytes.push_back(static_cast<uint8_t>(*byte));
  }
  if (a_read) {
    auto count = tvxsim::parseHex(a_tokens.back(), 4);
    if (!count) return false;
    a_count = *count;
  }
  return true;
}

}  // namespace

std::string TvxSimBootloader::errorAnswer(const std::string &a_code) const {
  // An empty code falls back to unknown, and resize pads or cuts it to two characters, so the
  // answer is always eight characters.
  std::string code = a_code.empty() ? TVX_ERR_UNKNOWN : a_code;
  code.resize(2, ' ');
  return "\n\r! " + code + "\n\r";
}

std::string TvxSimBootloader::dump(const uint8_t *a_bytes, size_t a_count) {
  std::string text = TVX_GOOD;
  for (size_t line = 0; line < a_count; line += TVX_LINE_BYTES) {
    // Only a short last line drops its final blank. With 20 bytes, a full line of 16 groups keeps
    // its blank, then 4 groups end without one.
    size_t count = std::min(TVX_LINE_BYTES, a_count - line);
    std::string groups = tvxsim::hexGroups(a_bytes + line, count);
    if (count < TVX_LINE_BYTES) groups.pop_back();
    text += groups + TVX_GOOD;
  }
  return text;
}

bool TvxSimBootloader::execute(const std::string &a_command, std::string &a_answer) {
  auto words = tvxsim::tokens(a_command);
  if (words.empty()) {
    // An empty line gets the plain good answer.
    a_answer = TVX_GOOD;
  } else if ((words[0] == "se" || words[0] == "sb") && words.size() == 2 &&
             tvxsim::parseHex(words[1], 2)) {
    // "se" and "sb" with one hex argument are acknowledged with no other effect.
    a_answer = TVX_GOOD;
  } else if (words[0] == "status" && words.size() == 1) {
    a_answer = "\n\rbootloader_version: 2.4.1\n\rproduct_variant: " + m_variant + TVX_GOOD;
  } else if (words[0] == "sw" || words[0] == "sr") {
    bool isRead = words[0] == "sr";
    std::vector<uint8_t> bytes;
    uint32_t count = 0;
    if (!parseSpi(words, isRead, bytes, count))
      a_answer = errorAnswer(TVX_ERR_SYNTAX);
    else
      a_answer = isRead ? spiRead(bytes, count) : spiWrite(bytes);
  } else {
    a_answer = errorAnswer(TVX_ERR_UNKNOWN);
  }
  return true;
}

std::string TvxSimBootloader::spiWrite(const std::vector<uint8_t> &a_bytes) {
  // An erase takes exactly the opcode and three address bytes; a refusal by the flash becomes an
  // opcode error.
  if (a_bytes[0] == TVX_OP_ERASE && a_bytes.size() == 4)
    return m_flash.eraseBlock(address24(a_bytes)) ? TVX_GOOD : errorAnswer(TVX_ERR_OPCODE);
  // A program carries 1 to TVX_MAX_PROGRAM data bytes after the address.
  if (a_bytes[0] == TVX_OP_PROGRAM && a_bytes.size() > 4 && a_bytes.size() <= 4 + TVX_MAX_PROGRAM) {
    bool ok = m_flash.program(address24(a_bytes), a_bytes.data() + 4, a_bytes.size() - 4);
    return ok ? TVX_GOOD : errorAnswer(TVX_ERR_OPCODE);
  }
  return errorAnswer(TVX_ERR_OPCODE);
}

std::string TvxSimBootloader::spiRead(const std::vector<uint8_t> &a_bytes, uint32_t a_count) {
  // Identify dumps the first 1 to 3 bytes of the 24-bit JEDEC id, most significant first.
  if (a_bytes[0] == TVX_OP_IDENTIFY && a_bytes.size() == 1 && a_count >= 1 && a_count <= 3) {
    const uint8_t id[] = {static_cast<uint8_t>(m_jedecId >> 16), static_cast<uint8_t>(m_jedecId >> 8),
                          static_cast<uint8_t>(m_jedecId)};
    return dump(id, a_count);
  }
  if (a_bytes[0] == TVX_OP_READ && a_bytes.size() == 4 && a_count >= 1 && a_count <= TVX_MAX_READ) {
    std::vector<uint8_t> data(a_count);
    if (!m_flash.read(address24(a_bytes), data.data(), data.size())) return errorAnswer(TVX_ERR_OPCODE);
    return dump(data.data(), data.size());
  }
  return errorAnswer(TVX_ERR_OPCODE);
}
