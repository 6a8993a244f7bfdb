/*
 * Drives the UMAC command interpreter through the TvxAgent base: each operation builds a text
 * command, sends it with sendCommand and, for reads, leaves decoding to unformat through
 * readPieces. Offsets become bus addresses through busAddress, and long writes, reads and erases
 * are split into pieces of at most 128 bytes or 64 KB. connect saves the calibration MIB text
 * before switching calibrations off, and prepareForReset writes that text back unless a reset was
 * already issued. Variant detection tries the variant MIB first and falls back to the status text.
 */
#include "TvxUmacAgent.h"

#include "TvxLog.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// The three calibration texts address the same MIB; the set text ends with a blank so that the
// saved value can be appended to it.
constexpr const char *TVX_CALIBRATION_QUERY = "mib q b 11-42-1-9";
constexpr const char *TVX_CALIBRATION_OFF = "mib s 11-42-1-9 0";
constexpr const char *TVX_CALIBRATION_SET = "mib s 11-42-1-9 ";
constexpr const char *TVX_VARIANT_MIB_QUERY = "mib q b 12-7-1-7";
// Answers shorter than this are judged only by their line end in classifyAnswer.
constexpr size_t TVX_SHORT_ANSWER = 5;
// variantFromMib reads characters one, two, four and five of the answer, so a shorter answer is
// refused.
constexpr size_t TVX_VARIANT_MIB_MIN = 7;

// Lower-case hex without a prefix, as the commands expect; a 32-bit value needs at most eight
// digits, so the buffer always fits.
std::string hex(uint32_t a_value) {
  char text[16];
  snprintf(text, sizeof text, "%x", a_value);
  return text;
}

// False when the text is shorter than the suffix, so an empty answer never matches.
bool endsWith(const char *a_text, size_t a_length, const char *a_suffix) {
  size_t suffixLength = std::char_traits<char>::length(a_suffix);
  return a_length >= suffixLength &&
         std::equal(a_suffix, a_suffix + suffixLength, a_text + a_length - suffixLength);
}

// Drops every white-space character, e.g. "\n01 \n" becomes "01", so the saved calibration fits on
// one command line.
std::string withoutWhiteSpace(const char *a_text, size_t a_length) {
  std::string result;
  for (size_t i = 0; i < a_length; ++i)
    if (!isspace(static_cast<unsigned char>(a_text[i]))) result += a_text[i];
  return result;
}

}  // namespace

TvxUmacAgent::TvxUmacAgent(TvxSerialDevice &a_serial) : TvxAgent(a_serial) {
  m_securityBitSupported = true;
}

// Keeps the low 24 bits of the offset, e.g. main flash offset 0x12345678 becomes 0xF8345678. Any
// kind other than the Security Bit maps to main flash.
uint32_t TvxUmacAgent::busAddress(int a_kind, uint32_t a_address) {
  uint32_t window = a_kind == TVX_MEMORY_SECURITY_BIT ? TVX_SECURITY_BIT_WINDOW : TVX_MAIN_FLASH_WINDOW;
  return window | (a_address & 0xFFFFFF);
}

int TvxUmacAgent::disableCalibrations() {
  TVX_LOG_DEBUG("UMAC get calibrations");
  char answer[TVX_ANSWER_SIZE];
  size_t length = 0;
  int status = sendCommand(TVX_CALIBRATION_QUERY, answer, sizeof answer, length);
  if (status != TVX_AGENT_OK) return status;
  m_savedCalibration = withoutWhiteSpace(answer, length);
  // The flag is set before the off command is sent, so prepareForReset restores the setting even
  // when switching off fails.
  m_calibrationSaved = true;
  TVX_LOG_DEBUG("UMAC disable calibrations (%s, len=%u)", m_savedCalibration.c_str(),
                static_cast<unsigned>(m_savedCalibration.size()));
  status = sendCommand(TVX_CALIBRATION_OFF, answer, sizeof answer, length);
  if (status == TVX_AGENT_OK) TVX_LOG_INFO("Calibrations are disabled");
  return status;
}

int TvxUmacAgent::connect() {
  int status = greet();
  if (status != TVX_AGENT_OK) return status;
  // Only an error answer from the calibration step stops the connection; other failures there are
  // ignored and the version query still runs.
  if (disableCalibrations() == TVX_AGENT_ERROR_ANSWER) return TVX_AGENT_ERROR_ANSWER;
  TVX_LOG_DEBUG("Query current version");
  char answer[TVX_ANSWER_SIZE];
  size_t length = 0;
  status = sendCommand("version", answer, sizeof answer, length);
  if (status == TVX_AGENT_OK) TVX_LOG_INFO("Flash using current version\n%s", answer);
  return status;
}

void TvxUmacAgent::prepareForReset() {
  if (m_resetIssued) {
    TVX_LOG_INFO("Skip restore calibration on reset device");
    return;
  }
  // Nothing was switched off when the setting could not be read.
  if (!m_calibrationSaved) return;
  TVX_LOG_DEBUG("UMAC re-enable calibrations to %s", m_savedCalibration.c_str());
  char answer[TVX_ANSWER_SIZE];
  size_t length = 0;
  // The restore result is only logged; the caller gets no status and the reset path continues
  // either way.
  if (sendCommand(TVX_CALIBRATION_SET + m_savedCalibration, answer, sizeof answer, length) ==
      TVX_AGENT_OK)
    TVX_LOG_INFO("Calibrations are restored");
  else
    TVX_LOG_ERROR("Failed to restore calibrations");
}

int TvxUmacAgent::write(int a_kind, uint32_t a_address, const uint8_t *a_data, size_t a_length) {
  char answer[TVX_ANSWER_SIZE];
  size_t length = 0;
  // Pieces of up to 128 bytes, each at its own offset, e.g. 300 bytes at 0x100 go as 128 at 0x100,
  // 128 at 0x180 and 44 at 0x200. The first failing piece ends the loop, with the earlier pieces
  // already written.
  for (size_t done = 0; done < a_length;) {
    size_t count = std::min(a_length - done, TVX_CHUNK);
    std::string command = "mw b " + hex(busAddress(a_kind, a_address + static_cast<uint32_t>(done))) +
                          " " + hex(static_cast<uint32_t>(count)) + " ";
    hexEncode(a_data + done, count, command);
    int status = sendCommand(command, answer, sizeof answer, length);
    if (status != TVX_AGENT_OK) return status;
    done += count;
  }
  return TVX_AGENT_OK;
}

int TvxUmacAgent::read(int a_kind, uint32_t a_address, uint8_t *a_buffer, size_t a_length) {
  TVX_LOG_TRACE("lines=%d maxRcvLength=%d", 0, static_cast<int>(TVX_READ_ANSWER_SIZE - 1));
  // readPieces splits the range into 128-byte commands and gives each answer a 388-byte buffer;
  // the lambda only builds the text of one piece.
  return readPieces(a_address, a_buffer, a_length, TVX_CHUNK, TVX_READ_ANSWER_SIZE,
                    [a_kind](uint32_t a_at, size_t a_count) {
                      return "mr b " + hex(busAddress(a_kind, a_at)) + " " +
                             hex(static_cast<uint32_t>(a_count));
                    });
}

int TvxUmacAgent::erase(int a_kind, uint32_t a_address, size_t a_length) {
  // Security Bit memory is not erased here, yet the call reports success.
  if (a_kind == TVX_MEMORY_SECURITY_BIT) {
    TVX_LOG_WARNING("Erasing Security Bit section skipped");
    return TVX_AGENT_OK;
  }
  char answer[TVX_ANSWER_SIZE];
  size_t length = 0;
  for (size_t done = 0; done < a_length;) {
    // Pieces of at most 64 KB, e.g. 0x18000 bytes are erased as 0x10000 and then 0x8000.
    uint32_t count = static_cast<uint32_t>(std::min<size_t>(a_length - done, TVX_ERASE_PIECE));
    uint32_t address = busAddress(a_kind, a_address + static_cast<uint32_t>(done));
    int status = sendCommand("erase b " + hex(address) + " " + hex(count), answer, sizeof answer, length);
    if (status != TVX_AGENT_OK) {
      TVX_LOG_ERROR("Erase %u bytes @ address 0x%08X failed %d", count, address, status);
      return status;
    }
    TVX_LOG_DEBUG("Erased %u bytes @ address 0x%08X", count, address);
    done += count;
  }
  return TVX_AGENT_OK;
}

bool TvxUmacAgent::deviceFlashSizeKb(uint32_t &a_sizeKb) {
  char answer[TVX_ANSWER_SIZE];
  size_t length = 0;
  if (sendCommand("fli", answer, sizeof answer, length) != TVX_AGENT_OK) return false;
  // Lines of "key: value"; of manufacturer_id, device_id, block_size,
  // sector_size, page_size and device_size only the last is used.
  std::string text(answer, length);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    // Blanks around the key are removed so that " device_size " still matches.
    key.erase(std::remove_if(key.begin(), key.end(),
                             [](unsigned char c) { return isspace(c); }), key.end());
    if (key != "device_size") continue;
    char *end_ptr = nullptr;
    std::string value = line.substr(colon + 1);
    // The value is read as hex bytes with leading blanks skipped, e.g. "100000" gives 0x100000
    // bytes, which is 1024 KB. The first device_size line decides, even when its value is refused.
    unsigned long long bytes = strtoull(value.c_str(), &end_ptr, 16);
    // Refuses a missing number, a size under 1 KB and a KB count that does not fit in 32 bits.
    if (end_ptr == value.c_str() || (bytes >> 10) == 0 || (bytes >> 10) > UINT32_MAX) return false;
    a_sizeKb = static_cast<uint32_t>(bytes >> 10);
    return true;
  }
  return false;
}

bool TvxUmacAgent::variantFromMib(std::string &a_text) {
  char answer[TVX_STATUS_ANSWER_SIZE];
  size_t length = 0;
  int status = sendCommand(TVX_VARIANT_MIB_QUERY, answer, sizeof answer, length);
  if (status != TVX_AGENT_OK) {
    TVX_LOG_DEBUG("Unable to get product variant MIB (%d)", status);
    return false;
  }
  if (length < TVX_VARIANT_MIB_MIN || answer[0] != '\n') {
    TVX_LOG_DEBUG("Variant MIB query response unexpected (len=%d)", static_cast<int>(length));
    return false;
  }
  // The dump's second byte comes first, e.g. "\n01 46 \n" yields "TVX4601".
  a_text = std::string("TVX") + answer[4] + answer[5] + answer[1] + answer[2];
  return true;
}

bool TvxUmacAgent::getVariant(uint32_t &a_hwVariant, uint32_t &a_productVariant) {
  std::string variant;
  // The status text is consulted only when the MIB query fails; either text then goes through
  // parseVariant.
  if (!variantFromMib(variant)) {
    TVX_LOG_INFO("MIB product and hardware variant not available. Using status");
    if (!statusVariantText(variant)) {
      TVX_LOG_ERROR("Unable to determine hw/prod variant info.");
      return false;
    }
    TVX_LOG_DEBUG("VariantInfo from Status: %s", variant.c_str());
  }
  TVX_LOG_DEBUG("Variant: %s", variant.c_str());
  return parseVariant(variant, a_hwVariant, a_productVariant);
}

bool TvxUmacAgent::classifyAnswer(const char *a_answer, size_t a_length,
                                  std::string &a_errorText) const {
  a_errorText.clear();
  // Short answers are good only with a closing LF or LF CR, e.g. "ab\n" is good, while "" and
  // "\nab" are errors and get logged.
  if (a_length < TVX_SHORT_ANSWER) {
    if (endsWith(a_answer, a_length, "\n") || endsWith(a_answer, a_length, "\n\r")) return false;
    TVX_LOG_DEBUG("Unexpected UMAC command resp (len %u): \"%.*s\"", static_cast<unsigned>(a_length),
                  static_cast<int>(a_length), a_answer);
    return true;
  }
  // A long answer is an error only in the form LF "0x" ... LF, and the error text keeps everything
  // after the first LF, closing LF included, e.g. "0x1\n". Any other long answer counts as good,
  // even without a line end.
  if (a_answer[0] == '\n' && a_answer[1] == '0' && a_answer[2] == 'x' && a_answer[a_length - 1] == '\n') {
    a_errorText.assign(a_answer + 1, a_length - 1);
    return true;
  }
  return false;
}

// Groups of three characters after the first line feed; every separator
// position and the answer's last character end one byte, and the closing
// line feed's "byte" is not counted.
size_t TvxUmacAgent::unformat(const char *a_answer, size_t a_length, uint8_t *a_out,
                              size_t a_capacity) const {
  const char *lineFeed = std::find(a_answer, a_answer + a_length, '\n');
  // Without a line feed there is no dump to decode.
  if (lineFeed == a_answer + a_length) return 0;
  size_t start = static_cast<size_t>(lineFeed - a_answer) + 1;
  size_t ended = 0, stored = 0;
  int value = 0;
  for (size_t pos = start; pos < a_length; ++pos) {
    size_t slot = (pos - start) % 3;
    // The answer's last character always ends a byte; unless it falls on a separator slot, that
    // byte is counted but not stored.
    bool endsByte = slot == 2 || pos + 1 == a_length;
    if (slot < 2) {
      int digit = hexDigitValue(a_answer[pos]);
      // A stray character inside the dump ends the decoding.
      if (digit < 0 && !endsByte) return std::min(ended, stored);
      value = slot == 0 ? (digit & 0x0F) << 4 : value | (digit & 0x0F);
    }
    if (!endsByte) continue;
    // Bytes beyond a_capacity are counted but not stored, so the result is capped by stored.
    if (slot == 2 && stored < a_capacity) a_out[stored++] = static_cast<uint8_t>(value);
    ++ended;
  }
  // Trace of "\n01 46 \n": the two separators store 0x01 and 0x46, the closing LF ends a third
  // byte, and 3 - 1 gives 2. In "\nAB CD\n" the LF stores 0xCD, but the result is still 1.
  size_t result = ended > 0 ? ended - 1 : 0;
  return std::min(result, stored);
}
