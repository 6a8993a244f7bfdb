// Printing a flash range as a hex dump.
#include "TvxImageLibImpl.h"
#include "TvxInterruptGuard.h"
#include "TvxLog.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr uint32_t TVX_PRINT_PIECE = 128;
constexpr uint32_t TVX_PRINT_LINE = 16;

// "[AAAAAAAA] XX XX .. " with three blanks per missing byte, four blanks,
// then the bytes as characters (0x20..0x7E as they are, others ".").
void printLine(std::ostream &a_out, uint32_t a_address, const uint8_t *a_bytes, uint32_t a_count) {
  char text[16];
  std::snprintf(text, sizeof text, "[%08X] ", a_address);
  std::string line = text;
  for (uint32_t i = 0; i < TVX_PRINT_LINE; ++i) {
    if (i < a_count) {
      std::snprintf(text, sizeof text, "%02X ", a_bytes[i]);
      line += text;
    } else {
      line += "   ";
    }
  }
  line += "    ";
  for (uint32_t i = 0; i < a_count; ++i)
    line += a_bytes[i] >= 0x20 && a_bytes[i] <= 0x7E ? static_cast<char>(a_bytes[i]) : '.';
  a_out << line << "\n";
}

}  // namespace

int TvxImageLib::printRange(uint32_t a_start, uint32_t a_length, std::ostream &a_out) {
  if (!m_impl->m_agent) return TVX_LIB_PRINT_WITHOUT_AGENT;
  if (!insideFlash(a_start, a_length)) return TVX_LIB_RANGE_OUTSIDE_FLASH;
  uint8_t piece[TVX_PRINT_PIECE];
  for (uint64_t done = 0; done < a_length;) {
    if (TvxInterruptGuard::interrupted()) {
      a_out.flush();
      return TVX_LIB_INTERRUPTED;
    }
    const uint32_t address = static_cast<uint32_t>(a_start + done);
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(TVX_PRINT_PIECE, a_length - done));
    const int status = m_impl->m_agent->read(TVX_MEMORY_MAIN_FLASH, address, piece, count);
    if (status != TVX_AGENT_OK) {
      TVX_LOG_ERROR("Reading from address 0x%08X len %u bytes (%d)", address, count, status);
      a_out.flush();
      return TVX_LIB_PRINT_RANGE_FAILED;
    }
    for (uint32_t line = 0; line < count; line += TVX_PRINT_LINE)
      printLine(a_out, address + line, piece + line, std::min(TVX_PRINT_LINE, count - line));
    // An output that cannot take more (a full disk, a closed pipe) ends the
    // reading.
    if (!a_out.good()) break;
    done += count;
  }
  a_out.flush();
  if (a_out.good()) return TVX_LIB_OK;
  TVX_LOG_ERROR("The printed range could not be written to its output");
  return TVX_LIB_OUTPUT_FILE_ERROR;
}
