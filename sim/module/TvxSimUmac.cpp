/*
 * Interprets UMAC firmware text commands against a shared flash, Security Bit memory and MIB
 * store, and answers with LF-framed text. execute splits the command into words and dispatches on
 * the first word. The memory commands parse a hex address and count, and decode maps the address
 * to a window plus an offset that is range-checked before any flash or Security Bit call.
 * Malformed words get the argument error code; out-of-window addresses and refused storage
 * operations get the access error code. "reset" restores the start-up MIBs, runs the optional hook
 * and returns false, so no answer is sent.
 */
#include "TvxSimUmac.h"

#include "TvxSimText.h"

#include <cstdio>

namespace {

constexpr const char *TVX_GOOD = "\n";
constexpr uint32_t TVX_FLASH_WINDOW = 0xF8000000;
constexpr uint32_t TVX_SECURITY_BIT_WINDOW = 0xF6000000;
constexpr uint32_t TVX_WINDOW_MASK = 0xFF000000;

// Prints lower-case hex without a prefix, as "fli" shows it: 0xEF4014 >> 16 prints "ef".
std::string hexText(uint32_t a_value) {
  char text[16];
  snprintf(text, sizeof text, "%x", a_value);
  return text;
}

}  // namespace

std::string TvxSimUmac::errorAnswer(const std::string &a_code) const {
  // An empty code falls back to the unknown-command code, so every error answer carries "0x" and
  // digits.
  return "\n0x" + (a_code.empty() ? std::string(TVX_ERR_UNKNOWN) : a_code) + "\n";
}

std::string TvxSimUmac::dump(const uint8_t *a_bytes, size_t a_count) {
  const std::string groups = tvxsim::hexGroups(a_bytes, a_count);
  // Two bytes DB 03 give "\nDB 03 \n"; the trailing blank from hexGroups stays before the final
  // LF.
  return TVX_GOOD + groups + TVX_GOOD;
}

bool TvxSimUmac::execute(const std::string &a_command, std::string &a_answer) {
  auto words = tvxsim::tokens(a_command);
  const std::string first = words.empty() ? "" : words[0];
  if (words.empty()) {
    // GCC 12 at -O3 reports a bogus overlap (-Wrestrict) in std::string's
    // assignment of a short literal (GCC bug 105329); nothing overlaps here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
    a_answer = TVX_GOOD;
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  } else if (first == "reset" && words.size() == 1) {
    // The MIBs are restored before the hook runs, so the hook sees the start-up values.
    m_mibs.reset();
    if (m_resetHook) m_resetHook();
    // Returning false here, unlike every other branch, tells the caller that there is no answer to
    // send.
    return false;
  } else if (first == "fli" && words.size() == 1) {
    a_answer = flashInfo();
  } else if (first == "version" && words.size() == 1) {
    a_answer = "\nUMAC 3.12.0 (simulated radio module)\n";
  } else if (first == "status" && words.size() == 1) {
    a_answer = "\nstate: idle\nhardware_variant: " + m_variant + "\nlink: down\n";
  } else if (first == "secbitlock" && words.size() == 2 && words[1] == "q") {
    a_answer = m_securityBits.locked() ? "\nLocked\n" : "\nUnlocked\n";
  } else if (first == "mib") {
    a_answer = mib(words);
  } else if (first == "mw") {
    a_answer = memoryWrite(words);
  } else if (first == "mr") {
    a_answer = memoryRead(words);
  } else if (first == "erase") {
    a_answer = erase(words);
  } else {
    a_answer = errorAnswer(TVX_ERR_UNKNOWN);
  }
  return true;
}

std::string TvxSimUmac::flashInfo() const {
  // With m_jedecId 0xEF4014 the manufacturer is "ef" and the device is "4014"; sector_size is
  // fixed text and not derived.
  return "\nmanufacturer_id: " + hexText(m_jedecId >> 16) +
         "\ndevice_id: " + hexText(m_jedecId & 0xFFFF) +
         "\ndevice_size: " + hexText(m_flash.size()) +
         "\nblock_size: " + hexText(TvxSimFlash::TVX_BLOCK_SIZE) +
         "\nsector_size: 1000\npage_size: " + hexText(TvxSimFlash::TVX_PAGE_SIZE) + "\n";
}

TvxSimUmac::Window TvxSimUmac::decode(uint32_t a_address, uint32_t &a_offset, uint32_t a_count) const {
  // The top byte selects the window and the low 24 bits are the offset: 0xF8000010 gives offset
  // 0x10 in the flash window.
  a_offset = a_address & ~TVX_WINDOW_MASK;
  // The sum is 64-bit so that a large count cannot wrap past the size check.
  uint64_t end = uint64_t{a_offset} + a_count;
  // The whole range must fit. In a 1 MB flash, 0xF8100000 with count 1 gives end 0x100001 >
  // 0x100000, so the result is None.
  if ((a_address & TVX_WINDOW_MASK) == TVX_FLASH_WINDOW && end <= m_flash.size()) return Window::Flash;
  if ((a_address & TVX_WINDOW_MASK) == TVX_SECURITY_BIT_WINDOW && end <= TvxSimSecurityBits::TVX_SIZE)
    return Window::SecurityBit;
  return Window::None;
}

// "mw b <address> <count> <XX> ..."
std::string TvxSimUmac::memoryWrite(const std::vector<std::string> &a_words) {
  if (a_words.size() < 4 || a_words[1] != "b") return errorAnswer(TVX_ERR_ARGUMENT);
  auto address = tvxsim::parseHex(a_words[2]);
  auto count = tvxsim::parseHex(a_words[3]);
  // The word count must equal 4 plus count: "mw b f8000000 2 01" has five words instead of six, so
  // it gets the argument error.
  if (!address || !count || *count == 0 || *count > TVX_MAX_TRANSFER || a_words.size() != 4 + *count)
    return errorAnswer(TVX_ERR_ARGUMENT);
  std::vector<uint8_t> data;
  for (uint32_t i = 0; i < *count; ++i) {
    // Each data word may have at most two hex digits, which keeps it within one byte.
    auto byte = tvxsim::parseHex(a_words[4 + i], 2);
    if (!byte) return errorAnswer(TVX_ERR_ARGUMENT);
    data.push_back(static_cast<uint8_t>(*byte));
  }
  uint32_t offset = 0;
  bool ok = false;
  switch (decode(*address, offset, *count)) {
  case Window::Flash: ok = m_flash.programLinear(offset, data.data(), data.size()); break;
  case Window::SecurityBit: ok = m_securityBits.write(offset, data.data(), data.size()); break;
  case Window::None: break;
  }
  // The None window leaves ok false, so an address outside every window gets the same access error
  // as a refused write, such as to locked Security Bits.
  return ok ? TVX_GOOD : errorAnswer(TVX_ERR_ACCESS);
}

// "mr b <address> <count>"
std::string TvxSimUmac::memoryRead(const std::vector<std::string> &a_words) {
  if (a_words.size() != 4 || a_words[1] != "b") return errorAnswer(TVX_ERR_ARGUMENT);
  auto address = tvxsim::parseHex(a_words[2]);
  auto count = tvxsim::parseHex(a_words[3]);
  // Count 0 and counts above 128 are refused before any buffer is sized.
  if (!address || !count || *count == 0 || *count > TVX_MAX_TRANSFER) return errorAnswer(TVX_ERR_ARGUMENT);
  std::vector<uint8_t> data(*count);
  uint32_t offset = 0;
  bool ok = false;
  switch (decode(*address, offset, *count)) {
  case Window::Flash: ok = m_flash.read(offset, data.data(), data.size()); break;
  case Window::SecurityBit: ok = m_securityBits.read(offset, data.data(), data.size()); break;
  case Window::None: break;
  }
  return ok ? dump(data.data(), data.size()) : errorAnswer(TVX_ERR_ACCESS);
}

// "erase b <address> <count>": every block the range touches.
std::string TvxSimUmac::erase(const std::vector<std::string> &a_words) {
  if (a_words.size() != 4 || a_words[1] != "b") return errorAnswer(TVX_ERR_ARGUMENT);
  auto address = tvxsim::parseHex(a_words[2]);
  auto count = tvxsim::parseHex(a_words[3]);
  if (!address || !count || *count > TVX_MAX_ERASE) return errorAnswer(TVX_ERR_ARGUMENT);
  uint32_t offset = 0;
  // Only the flash window can be erased; a Security Bit range gets the access error even when it
  // is within size.
  if (decode(*address, offset, *count) != Window::Flash) return errorAnswer(TVX_ERR_ACCESS);
  const uint32_t block = TvxSimFlash::TVX_BLOCK_SIZE;
  // The loop starts at the block that holds offset, and the mask needs a power-of-two block size.
  // With 64 KB blocks, offset 0x18 and count 8 erase only block 0; offset 0xFFF0 and count 0x20
  // erase blocks 0 and 0x10000.
  for (uint64_t at = offset & ~(block - 1); at < uint64_t{offset} + *count; at += block)
    if (!m_flash.eraseBlock(static_cast<uint32_t>(at))) return errorAnswer(TVX_ERR_ACCESS);
  return TVX_GOOD;
}

// "mib q b <c-g-r-e>" and "mib s <c-g-r-e> <value>"
std::string TvxSimUmac::mib(const std::vector<std::string> &a_words) {
  if (a_words.size() == 4 && a_words[1] == "q" && a_words[2] == "b") {
    // Lookup goes through the store, so "12-07-01-07" finds the same entry as "12-7-1-7".
    const TvxSimMibStore::Bytes *value = m_mibs.find(a_words[3]);
    if (value == nullptr) return errorAnswer(TVX_ERR_NO_MIB);
    return dump(value->data(), value->size());
  }
  if (a_words.size() == 4 && a_words[1] == "s") {
    // Only an existing MIB can be set, and an unknown key is reported before the value is
    // examined; a value that set refuses gets the argument error.
    if (m_mibs.find(a_words[2]) == nullptr) return errorAnswer(TVX_ERR_NO_MIB);
    return m_mibs.set(a_words[2], a_words[3]) ? TVX_GOOD : errorAnswer(TVX_ERR_ARGUMENT);
  }
  return errorAnswer(TVX_ERR_ARGUMENT);
}
