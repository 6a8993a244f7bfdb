/*
 * Parses daemon replies. decodeHex strips trailing CR and LF, recognises refusals by their prefix
 * and rejects any non-hex character, all before it checks the length against the buffer.
 * statusValue scans STATUS lines, ok tests for the "OK" prefix, and vendorDone accepts "OK" or any
 * even-length hex text.
 */
#include "TvxCtrlReply.h"

#include <cstring>
#include <sstream>

namespace {

// The daemons' answer to a command they do not know.
constexpr const char *TVX_UNKNOWN_COMMAND = "UNKNOWN COMMAND";

// Gives the value 0 to 15 of one hex digit in either case; -1 marks a non-digit, which is how
// decodeHex and vendorDone reject text.
int nibble(char a_digit) {
  if (a_digit >= '0' && a_digit <= '9') return a_digit - '0';
  if (a_digit >= 'a' && a_digit <= 'f') return a_digit - 'a' + 10;
  if (a_digit >= 'A' && a_digit <= 'F') return a_digit - 'A' + 10;
  return -1;
}

std::string withoutLineEnd(const std::string &a_reply) {
  std::string text = a_reply;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

TvxCtrlReply::Hex TvxCtrlReply::decodeHex(const std::string &a_reply, uint8_t *a_buffer, uint32_t &a_size,
                                          uint32_t &a_dropped) {
  const std::string text = withoutLineEnd(a_reply);
  if (text.rfind("FAIL", 0) == 0 || text.rfind(TVX_UNKNOWN_COMMAND, 0) == 0) return TVX_HEX_REFUSED;
  // Text that is no hex value is told as such before its length is judged.
  for (char digit : text)
    if (nibble(digit) < 0) return TVX_HEX_NOT_HEX;
  // A null buffer counts as capacity 0, so any non-empty value is reported as truncated and
  // nothing is written.
  const size_t capacity = a_buffer != nullptr ? a_size : 0;
  if (text.size() % 2 != 0 || text.size() > 2 * capacity) {
    // Example: capacity 2 and text "0a0b0c" (6 digits) give a_dropped 2; an odd text that fits,
    // such as "0a0", gives 1 for the lone digit.
    a_dropped = static_cast<uint32_t>(text.size() > 2 * capacity ? text.size() - 2 * capacity : 1);
    return TVX_HEX_TRUNCATED;
  }
  for (size_t i = 0; i < text.size(); i += 2)
    a_buffer[i / 2] = static_cast<uint8_t>(nibble(text[i]) << 4 | nibble(text[i + 1]));
  a_size = static_cast<uint32_t>(text.size() / 2);
  return TVX_HEX_OK;
}

bool TvxCtrlReply::statusValue(const std::string &a_reply, const char *a_key, std::string &a_value) {
  std::istringstream lines(a_reply);
  for (std::string line; std::getline(lines, line);) {
    const size_t equals = line.find('=');
    // The text before '=' must equal the key whole, so the key "address" does not match a line
    // "p2p_device_address=...".
    if (equals == std::string::npos || line.compare(0, equals, a_key) != 0) continue;
    a_value = line.substr(equals + 1);
    return true;
  }
  return false;
}

bool TvxCtrlReply::ok(const char *a_reply) { return strncmp(a_reply, "OK", 2) == 0; }

bool TvxCtrlReply::vendorDone(const std::string &a_reply) {
  if (ok(a_reply.c_str())) return true;
  const std::string text = withoutLineEnd(a_reply);
  // An empty reply is even and has no digits, so it counts as done; "FAIL" is rejected by its
  // non-hex letters.
  if (text.size() % 2 != 0) return false;
  for (char digit : text)
    if (nibble(digit) < 0) return false;
  return true;
}
