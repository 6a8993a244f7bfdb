/*
 * Implements the half of the serial agent protocol that all agents share. sendCommand writes one
 * terminated line, then collects the answer byte by byte until the prompt, a failed or empty read,
 * or a full buffer, and lets the subclass's classifyAnswer judge the result. greet, readPieces and
 * statusVariantText are built on sendCommand: readPieces relies on the subclass's unformat, and
 * findStatusValue on its lineSeparator and variantKey. create picks the subclass from the product
 * id of the open port. The flash size override is a static shared by every agent; while it is
 * non-zero it replaces what the agent learned from the module.
 */
#include "TvxAgent.h"

#include "TvxBootloaderAgent.h"
#include "TvxLog.h"
#include "TvxSerialDevice.h"
#include "TvxUmacAgent.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

// Zero means no override, so flashSizeKb falls through to the agent's own deviceFlashSizeKb.
uint32_t TvxAgent::s_flashSizeOverrideKb = 0;

namespace {

constexpr char TVX_HEX_DIGITS[] = "0123456789ABCDEF";
constexpr const char *TVX_VARIANT_MARK = "TVX";

// Strips leading and trailing whitespace; an all-blank text gives an empty string. The cast to
// unsigned char keeps isspace defined for bytes above 127.
std::string trim(const std::string &a_text) {
  size_t first = 0, last = a_text.size();
  while (first < last && isspace(static_cast<unsigned char>(a_text[first]))) ++first;
  while (last > first && isspace(static_cast<unsigned char>(a_text[last - 1]))) --last;
  return a_text.substr(first, last - first);
}

}  // namespace

int TvxAgent::sendCommand(const std::string &a_command, char *a_answer, size_t a_capacity,
                          size_t &a_answerLength) {
  a_answerLength = 0;
  std::string line = a_command + terminator();
  size_t written = 0;
  int status = m_serial.write(reinterpret_cast<const uint8_t *>(line.data()), line.size(), written);
  if (status != 0) {
    TVX_LOG_INFO("Write %s failed (bytesWritten=%u)", a_command.c_str(),
                 static_cast<unsigned>(written));
    return TVX_AGENT_WRITE_FAILED;
  }
  TVX_LOG_TRACE("AGENT_SND: \"%s\"", line.c_str());
  // Without an answer buffer nothing is read here, so any answer and prompt the module sends stay
  // on the port for the next read.
  if (a_answer == nullptr || a_capacity == 0) {
    TVX_LOG_DEBUG("No response expected");
    return TVX_AGENT_OK;
  }

  // One byte short of the capacity: the answer is kept NUL-terminated.
  size_t usable = a_capacity - 1;
  size_t stored = 0, lastRead = 0;
  int serialStatus = 0;
  uint8_t byte = 0;
  // Reading one byte per call lets the loop stop the moment the prompt arrives. The prompt is
  // consumed but not stored. A serial error or an empty read (a timeout) also ends the loop.
  while (stored < usable) {
    serialStatus = m_serial.read(&byte, 1, lastRead);
    if (serialStatus != 0 || lastRead == 0 || byte == TVX_PROMPT) break;
    a_answer[stored++] = static_cast<char>(byte);
  }
  // stored never exceeds usable (a_capacity - 1), so the NUL always fits.
  a_answer[stored] = '\0';
  TvxLog::getInstance().dump(TVX_LOG_TRC, "AGENT_RCV:", reinterpret_cast<uint8_t *>(a_answer),
                             stored);

  // Tested before classification. With capacity 256, 255 stored bytes mean the limit ended the
  // loop before any prompt was seen, so the answer is reported as BUFFER_FULL.
  if (stored == usable) {
    TVX_LOG_DEBUG("Full input buffer exhausted waiting for end of line device READY");
    return TVX_AGENT_BUFFER_FULL;
  }
  std::string errorText;
  // Classification comes before the timeout test, so a cut-off answer that the subclass takes for
  // an error is reported as ERROR_ANSWER, not as TIMEOUT.
  if (classifyAnswer(a_answer, stored, errorText)) {
    TVX_LOG_DEBUG("Agent send command statusSer=%d bytesRead=%u ready=0x%x", serialStatus,
                  static_cast<unsigned>(lastRead), byte);
    TVX_LOG_DEBUG("Agent returned command error %s", errorText.c_str());
    return TVX_AGENT_ERROR_ANSWER;
  }
  // lastRead of zero means the final read returned nothing, so the prompt never came.
  if (lastRead == 0) {
    TVX_LOG_DEBUG("Last read timed out %u bytes read", static_cast<unsigned>(stored));
    return TVX_AGENT_TIMEOUT;
  }
  // a_answerLength stays zero on every failure path.
  a_answerLength = stored;
  return TVX_AGENT_OK;
}

// Appends to a_out without clearing it, three characters per byte. For example, {0x0A, 0xFF}
// appends "0A FF " with a trailing blank.
void TvxAgent::hexEncode(const uint8_t *a_bytes, size_t a_count, std::string &a_out) {
  a_out.reserve(a_out.size() + a_count * 3);
  for (size_t i = 0; i < a_count; ++i) {
    a_out += TVX_HEX_DIGITS[a_bytes[i] >> 4];
    a_out += TVX_HEX_DIGITS[a_bytes[i] & 0x0F];
    a_out += ' ';
  }
}

// Splits the answer at each separator and returns the trimmed value of the first "key: value"
// piece whose trimmed key equals variantKey(). With separator "\n\r", the answer "product_variant:
// TVX4601\n\r" yields "TVX4601".
bool TvxAgent::findStatusValue(const char *a_answer, size_t a_length, std::string &a_value) const {
  const std::string answer(a_answer, a_length);
  const std::string separator = lineSeparator();
  size_t start = 0;
  // The <= lets the piece after the last separator (possibly empty) be checked. After it, start
  // passes answer.size() and the loop ends, including for an empty answer.
  while (start <= answer.size()) {
    size_t end = answer.find(separator, start);
    if (end == std::string::npos) end = answer.size();
    std::string piece = answer.substr(start, end - start);
    size_t colon = piece.find(':');
    if (colon != std::string::npos && trim(piece.substr(0, colon)) == variantKey()) {
      a_value = trim(piece.substr(colon + 1));
      return true;
    }
    start = end + separator.size();
  }
  return false;
}

bool TvxAgent::statusVariantText(std::string &a_value) {
  // This allows up to 1023 answer characters. A longer answer gives BUFFER_FULL, and the method
  // returns false.
  std::vector<char> answer(TVX_STATUS_ANSWER_SIZE);
  size_t length = 0;
  int status = sendCommand("status", answer.data(), answer.size(), length);
  if (status != TVX_AGENT_OK) {
    TVX_LOG_ERROR("Failed to get status response from application %d", status);
    return false;
  }
  if (!findStatusValue(answer.data(), length, a_value)) {
    TVX_LOG_WARNING("Unable to parse product variant from status");
    return false;
  }
  return true;
}

bool TvxAgent::variantFromStatus(uint32_t &a_hwVariant, uint32_t &a_productVariant) {
  std::string value;
  if (!statusVariantText(value)) return false;
  TVX_LOG_DEBUG("Variant: %s", value.c_str());
  return parseVariant(value, a_hwVariant, a_productVariant);
}

// Text without "TVX" still succeeds, leaving hardware 255 and product 0. Otherwise the four
// characters at positions 3 to 6 of the text are read as a decimal number. For example, "TVX4601"
// gives 4601, product 4601 & 3 = 1, and hardware 1.
bool TvxAgent::parseVariant(const std::string &a_value, uint32_t &a_hwVariant,
                            uint32_t &a_productVariant) {
  a_hwVariant = TVX_UNKNOWN_HW_VARIANT;
  a_productVariant = 0;
  if (a_value.find(TVX_VARIANT_MARK) != std::string::npos) {
    std::string digits = a_value.substr(3, 4);
    TVX_LOG_DEBUG("SVariant: %s", digits.c_str());
    unsigned number = static_cast<unsigned>(strtoul(digits.c_str(), nullptr, 10));
    TVX_LOG_DEBUG("Variant: %u", number);
    TVX_LOG_DEBUG("Product variant: %u", number & 3);
    a_productVariant = number & 3;
    // 4000 to 4003 select hardware 0, and 4600 to 4603 select hardware 1. Any other number returns
    // false with a_productVariant already set and hardware left at 255.
    if (number >= 4000 && number <= 4003) {
      a_hwVariant = 0;
    } else if (number >= 4600 && number <= 4603) {
      a_hwVariant = 1;
    } else {
      TVX_LOG_WARNING("Unrecognized variant information %s", a_value.c_str());
      return false;
    }
  }
  TVX_LOG_DEBUG("  hw:   %u", a_hwVariant);
  TVX_LOG_DEBUG("  prod: %u", a_productVariant);
  return true;
}

bool TvxAgent::flashSizeKb(uint32_t &a_sizeKb) {
  if (s_flashSizeOverrideKb != 0) {
    a_sizeKb = s_flashSizeOverrideKb;
    return true;
  }
  return deviceFlashSizeKb(a_sizeKb);
}

std::unique_ptr<TvxAgent> TvxAgent::create(TvxSerialDevice &a_serial) {
  const TvxDeviceDescription *device = a_serial.currentDevice();
  if (device == nullptr) {
    TVX_LOG_WARNING("Serial device is not connected");
    return nullptr;
  }
  std::string pid = device->productId();
  // The product id is upper-cased first, so letter case in the device description does not change
  // the choice. Any other id, including an empty one, gets the UMAC agent.
  for (char &c : pid) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  TVX_LOG_DEBUG("Device PID: %s", pid.c_str());
  if (pid == TvxDeviceDescription::TVX_BOOTLOADER_PRODUCT_ID) {
    TVX_LOG_DEBUG("Created Bootloader agent from pid %s", pid.c_str());
    return std::make_unique<TvxBootloaderAgent>(a_serial);
  }
  TVX_LOG_DEBUG("Created Umac agent from pid %s", pid.c_str());
  return std::make_unique<TvxUmacAgent>(a_serial);
}

// An empty command sends only the terminator. Only an error answer is retried; a write failure,
// timeout or full buffer ends the loop at once.
int TvxAgent::greet() {
  constexpr int TVX_GREETING_ATTEMPTS = 3;
  char answer[256];
  size_t length = 0;
  int status = TVX_AGENT_ERROR_ANSWER;
  for (int attempt = 0; attempt < TVX_GREETING_ATTEMPTS && status == TVX_AGENT_ERROR_ANSWER;
       ++attempt) {
    TVX_LOG_TRACE("%s Hello %u", name(), static_cast<unsigned>(attempt));
    status = sendCommand("", answer, sizeof answer, length);
  }
  return status;
}

int TvxAgent::readPieces(uint32_t a_address, uint8_t *a_buffer, size_t a_length, size_t a_chunk,
                         size_t a_answerSize,
                         const std::function<std::string(uint32_t, size_t)> &a_command) {
  std::vector<char> answer(a_answerSize);
  // One byte beyond a_chunk lets unformat return more than count, so an overlong answer shows up
  // as a mismatch instead of being cut to size.
  std::vector<uint8_t> decoded(a_chunk + 1);
  for (size_t done = 0; done < a_length;) {
    // For example, a_length 600 with a_chunk 256 gives pieces of 256, 256 and 88 bytes at
    // a_address, +256 and +512.
    const size_t count = std::min(a_length - done, a_chunk);
    const uint32_t address = a_address + static_cast<uint32_t>(done);
    TVX_LOG_TRACE("toRead=%u remainLen=%u address=0x%X", static_cast<unsigned>(count),
                  static_cast<unsigned>(a_length - done), address);
    const std::string command = a_command(address, count);
    size_t length = 0;
    if (sendCommand(command, answer.data(), answer.size(), length) != TVX_AGENT_OK) {
      TVX_LOG_DEBUG("Send failed status %d cmd size %u rcvLength %d rcvd %u toRead %d",
                    TVX_AGENT_READ_FAILED, static_cast<unsigned>(command.size()),
                    static_cast<int>(answer.size() - 1), static_cast<unsigned>(length),
                    static_cast<int>(count));
      return TVX_AGENT_READ_FAILED;
    }
    const size_t got = unformat(answer.data(), length, decoded.data(), decoded.size());
    // Any short or long decode aborts the whole read; bytes already copied into a_buffer stay
    // there.
    if (got != count) {
      TVX_LOG_DEBUG("Unformat operation failed, expected bytes: %d, got bytes %d",
                    static_cast<int>(count), static_cast<int>(got));
      return TVX_AGENT_READ_FAILED;
    }
    TvxLog::getInstance().dump(TVX_LOG_TRC, "R-UNFORMAT:", decoded.data(), got);
    std::copy(decoded.begin(), decoded.begin() + static_cast<long>(got), a_buffer + done);
    done += count;
  }
  return TVX_AGENT_OK;
}

int TvxAgent::hexDigitValue(char a_digit) {
  if (a_digit >= '0' && a_digit <= '9') return a_digit - '0';
  if (a_digit >= 'A' && a_digit <= 'F') return a_digit - 'A' + 10;
  if (a_digit >= 'a' && a_digit <= 'f') return a_digit - 'a' + 10;
  return -1;
}
