/*
 * Builds the boot loader's SPI pass-through commands and runs them. connect greets, sends two init
 * commands, then identifies the flash; its three id bytes set the size that deviceFlashSizeKb
 * reports, which stays unknown (zero) until identification succeeds. Erase works in 64 KB blocks,
 * write in page-bounded pieces of up to eight bytes, and read goes through the shared readPieces
 * with readCommand and this class's unformat. classifyAnswer and unformat follow the boot loader's
 * answer layouts. Requests for the security bit memory are refused without sending anything.
 */
#include "TvxBootloaderAgent.h"

#include "TvxFlashIdentity.h"
#include "TvxLog.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr char TVX_HEX_DIGITS[] = "0123456789ABCDEF";
constexpr const char *TVX_INIT_COMMANDS[] = {"se 0", "sb 4"};
constexpr const char *TVX_IDENTIFY_COMMAND = "sr b 0 1 9f 3";
constexpr size_t TVX_ID_BYTES = 3;
constexpr size_t TVX_ERROR_ANSWER_LENGTH = 8;

// The 24-bit flash address as three "XX " groups, high byte first.
std::string addressBytes(uint32_t a_address) {
  // Only the low 24 bits are used. For example, 0x012345 becomes "01 23 45 ", and the trailing
  // blank lets the next field follow directly.
  const uint8_t bytes[] = {static_cast<uint8_t>(a_address >> 16),
                           static_cast<uint8_t>(a_address >> 8), static_cast<uint8_t>(a_address)};
  std::string text;
  TvxAgent::hexEncode(bytes, sizeof bytes, text);
  return text;
}

bool isLineEnd(char a_char) { return a_char == '\n' || a_char == '\r'; }

}  // namespace

std::string TvxBootloaderAgent::eraseCommand(uint32_t a_address) {
  // Sends four bytes: opcode D8 and the block address. For example, 0x20000 gives "sw b 0 4 D8 02
  // 00 00 ".
  return "sw b 0 4 D8 " + addressBytes(a_address);
}

std::string TvxBootloaderAgent::programCommand(uint32_t a_address, const uint8_t *a_data,
                                               size_t a_count) {
  std::string command = "sw b 0 00";
  // The sent-byte count is the opcode, three address bytes and the data, written as "00" plus one
  // hex digit. Eight data bytes give "00C", as in "sw b 0 00C 2 01 23 45 ..."; write never passes
  // more than eight.
  command += TVX_HEX_DIGITS[(a_count + 4) & 0x0F];
  command += " 2 " + addressBytes(a_address);
  hexEncode(a_data, a_count, command);
  return command;
}

std::string TvxBootloaderAgent::readCommand(uint32_t a_address, size_t a_count) {
  char count[8];
  // The read count goes out as four hex digits after opcode 03 and the address. For example, 256
  // bytes at 0x012345 give "sr b 0 4 3 01 23 45 0100".
  snprintf(count, sizeof count, "%04X", static_cast<unsigned>(a_count & 0xFFFF));
  return "sr b 0 4 3 " + addressBytes(a_address) + count;
}

int TvxBootloaderAgent::connect() {
  // Identification runs only after the greeting and both init commands succeed; any failure leaves
  // m_flashSizeKb at zero.
  int status = greet();
  if (status != TVX_AGENT_OK) return status;
  char answer[TVX_ANSWER_SIZE];
  size_t length = 0;
  for (const char *command : TVX_INIT_COMMANDS) {
    if (sendCommand(command, answer, sizeof answer, length) != TVX_AGENT_OK) {
      TVX_LOG_ERROR("Init command %s failed", command);
      return TVX_AGENT_FAILURE;
    }
  }
  return identifyFlash();
}

int TvxBootloaderAgent::identifyFlash() {
  char answer[TVX_ANSWER_SIZE];
  size_t length = 0;
  if (sendCommand(TVX_IDENTIFY_COMMAND, answer, sizeof answer, length) != TVX_AGENT_OK) {
    TVX_LOG_ERROR("Init command %s failed", TVX_IDENTIFY_COMMAND);
    return TVX_AGENT_FAILURE;
  }
  // The spare byte makes an overlong answer decode to four bytes and fail the check below.
  uint8_t id[TVX_ID_BYTES + 1];
  size_t got = unformat(answer, length, id, sizeof id);
  if (got != TVX_ID_BYTES) {
    TVX_LOG_DEBUG("Flash identify unformat failed, expected bytes: %d, got bytes %d",
                  static_cast<int>(TVX_ID_BYTES), static_cast<int>(got));
    return TVX_AGENT_FAILURE;
  }
  // Id bytes are combined high first, so 0x12 0x34 0x56 becomes 0x123456.
  uint32_t jedecId = (uint32_t{id[0]} << 16) | (uint32_t{id[1]} << 8) | id[2];
  m_flashSizeKb = TvxFlashIdentity::fromJedecId(jedecId).sizeKb();
  TVX_LOG_DEBUG("Flash Device 0x%06x -> %u Kb", jedecId, m_flashSizeKb);
  return TVX_AGENT_OK;
}

bool TvxBootloaderAgent::deviceFlashSizeKb(uint32_t &a_sizeKb) {
  if (m_flashSizeKb == 0) return false;
  a_sizeKb = m_flashSizeKb;
  return true;
}

int TvxBootloaderAgent::erase(int a_kind, uint32_t a_address, size_t a_length) {
  if (a_kind == TVX_MEMORY_SECURITY_BIT) {
    TVX_LOG_ERROR("Erasing Security Bit section is not allowed");
    return TVX_AGENT_ERROR_ANSWER;
  }
  // The count rounds up and the start rounds down to a 64 KB boundary. Address 0x20010 with length
  // 0x18000 gives two blocks from 0x20000, erasing 0x20000 to 0x3FFFF. A zero length sends
  // nothing.
  uint32_t sectors = static_cast<uint32_t>((a_length + TVX_BLOCK_SIZE - 1) / TVX_BLOCK_SIZE);
  uint32_t address = a_address & ~(TVX_BLOCK_SIZE - 1);
  TVX_LOG_TRACE("Erase %u sectors a_address 0x%08X effective: startAddress 0x%08X, "
                "endAddress 0x%08X ", sectors, a_address, address, address + sectors * TVX_BLOCK_SIZE);
  char answer[TVX_ANSWER_SIZE];
  size_t length = 0;
  for (uint32_t sector = 0; sector < sectors; ++sector, address += TVX_BLOCK_SIZE) {
    if (sendCommand(eraseCommand(address), answer, sizeof answer, length) != TVX_AGENT_OK) {
      TVX_LOG_ERROR("Erase sector no %u @ address 0x%08X failed %d", sector, address,
                    TVX_AGENT_ERASE_FAILED);
      return TVX_AGENT_ERASE_FAILED;
    }
    TVX_LOG_DEBUG("Erased sector no %u @ address 0x%08X", sector, address);
  }
  return TVX_AGENT_OK;
}

// Pieces of up to 8 bytes; a piece never crosses a 256-byte page, since the
// flash wraps a page program at the page end.
int TvxBootloaderAgent::write(int a_kind, uint32_t a_address, const uint8_t *a_data,
                              size_t a_length) {
  if (a_kind == TVX_MEMORY_SECURITY_BIT) {
    TVX_LOG_ERROR("Writing to Security Bit section in bootloader mode is not allowed");
    return TVX_AGENT_ERROR_ANSWER;
  }
  char answer[TVX_ANSWER_SIZE];
  size_t length = 0;
  size_t remaining = a_length;
  while (remaining > 0) {
    // At address 0x1FC only four bytes remain in the page, so that piece is four bytes even when
    // eight remain, and the next piece starts at 0x200.
    size_t toPageEnd = TVX_PAGE_SIZE - (a_address % TVX_PAGE_SIZE);
    size_t count = std::min({remaining, TVX_PROGRAM_CHUNK, toPageEnd});
    TVX_LOG_TRACE("Write size %u @ 0x%08X remainLen %u", static_cast<unsigned>(count), a_address,
                  static_cast<unsigned>(remaining));
    std::string command = programCommand(a_address, a_data, count);
    int status = sendCommand(command, answer, sizeof answer, length);
    if (status != TVX_AGENT_OK) {
      TVX_LOG_ERROR("Write command %s failed", command.c_str());
      return status;
    }
    a_address += static_cast<uint32_t>(count);
    a_data += count;
    remaining -= count;
  }
  return TVX_AGENT_OK;
}

int TvxBootloaderAgent::read(int a_kind, uint32_t a_address, uint8_t *a_buffer, size_t a_length) {
  if (a_kind == TVX_MEMORY_SECURITY_BIT) {
    TVX_LOG_ERROR("Reading from Security Bit section in bootloader mode is not allowed");
    return TVX_AGENT_ERROR_ANSWER;
  }
  TVX_LOG_TRACE("lines=%d maxRcvLength=%d", static_cast<int>(TVX_READ_CHUNK / TVX_DUMP_LINE_BYTES),
                static_cast<int>(TVX_READ_ANSWER_SIZE - 1));
  // Each 256-byte piece gets an 806-byte buffer, leaving room for 805 answer characters.
  return readPieces(a_address, a_buffer, a_length, TVX_READ_CHUNK, TVX_READ_ANSWER_SIZE,
                    [](uint32_t a_at, size_t a_count) { return readCommand(a_at, a_count); });
}

bool TvxBootloaderAgent::classifyAnswer(const char *a_answer, size_t a_length,
                                        std::string &a_errorText) const {
  a_errorText.clear();
  // An error answer is exactly eight characters with the code at positions 4 and 5. Any other
  // answer must end in "\n\r"; one that does not, including an empty answer, counts as an error
  // with empty text.
  if (a_length == TVX_ERROR_ANSWER_LENGTH) {
    char first = a_answer[0];
    bool errorStart = first == '\n' || first == '\r' || first == '!' || first == ' ';
    if (errorStart && isLineEnd(a_answer[7])) {
      a_errorText.assign(a_answer + 4, 2);
      return true;
    }
  }
  bool goodEnd = a_length >= 2 && a_answer[a_length - 2] == '\n' && a_answer[a_length - 1] == '\r';
  return !goodEnd;
}

size_t TvxBootloaderAgent::unformat(const char *a_answer, size_t a_length, uint8_t *a_out,
                                    size_t a_capacity) const {
  // Skips the two leading line-end characters, takes three characters per byte, and skips two more
  // after every 16 bytes (48 characters). It stops at a non-hex digit or at capacity. For example,
  // "\n\r0A 0B \n\r" (10 characters) yields 0x0A and 0x0B, because a third byte at position 8
  // would need 11 characters.
  const size_t lineChars = TVX_DUMP_LINE_BYTES * 3;
  size_t count = 0, pos = 2, linePos = 0;
  while (pos + 3 <= a_length && count < a_capacity) {
    int high = hexDigitValue(a_answer[pos]);
    int low = hexDigitValue(a_answer[pos + 1]);
    if (high < 0 || low < 0) break;
    a_out[count++] = static_cast<uint8_t>((high << 4) | low);
    pos += 3;
    linePos += 3;
    if (linePos == lineChars) {
      pos += 2;
      linePos = 0;
    }
  }
  return count;
}
