/*
 * Provides the default binary hooks, which log and fail, plus shared helpers for a big-endian byte
 * format and for XML text escaping. writeString and readString build on writeWord and readWord: a
 * 4-byte length, the bytes, then zero padding up to a 4-byte boundary. A reader therefore has to
 * consume exactly what the writer produced, padding included, to stay aligned for the next item.
 */
#include "TvxXmlElem.h"

#include "TvxDataProvider.h"
#include "TvxLog.h"

#include <iostream>

namespace {

constexpr const char *TVX_XML_ELEM_SOURCE = "TvxImageLib/common/source/TvxXmlElem";

// Gives the bytes needed to reach the next multiple of 4: length 5 gives 3 and length 8 gives 0.
// The outer % 4 turns a result of 4 into 0.
uint32_t paddingOf(uint32_t a_length) { return (4 - a_length % 4) % 4; }

}  // namespace

bool TvxXmlElem::toBinary(std::ostream &) {
  TVX_LOG_ERROR("%s does not support to binary serialization.", TVX_XML_ELEM_SOURCE);
  return false;
}

bool TvxXmlElem::fromBinary(TvxDataProvider &) {
  TVX_LOG_ERROR("%s does not support from binary deserialization.", TVX_XML_ELEM_SOURCE);
  return false;
}

bool TvxXmlElem::writeWord(std::ostream &a_out, uint32_t a_word) {
  // The most significant byte goes first, so 0x01020304 becomes 01 02 03 04; the cast to char
  // keeps only the low 8 bits of each shift.
  const char bytes[4] = {static_cast<char>(a_word >> 24), static_cast<char>(a_word >> 16),
                         static_cast<char>(a_word >> 8), static_cast<char>(a_word)};
  a_out.write(bytes, sizeof bytes);
  return a_out.good();
}

bool TvxXmlElem::writeString(std::ostream &a_out, const std::string &a_text) {
  uint32_t length = static_cast<uint32_t>(a_text.size());
  // A longer string is cut, not refused. The length word and the padding both describe the cut
  // length, so the stream stays readable, but the tail is lost.
  if (a_text.size() > TVX_XML_MAX_STRING) {
    std::cerr << "Out truncated string: maximum string length (" << TVX_XML_MAX_STRING
              << ") exceeded - " << a_text.size() << "  For string:" << a_text << std::endl;
    length = TVX_XML_MAX_STRING;
  }
  if (!writeWord(a_out, length)) return false;
  a_out.write(a_text.data(), length);
  static const char zeros[4] = {0, 0, 0, 0};
  // Padding comes from the possibly cut length, so the writer's alignment matches what readString
  // expects.
  a_out.write(zeros, paddingOf(length));
  return a_out.good();
}

bool TvxXmlElem::readWord(TvxDataProvider &a_provider, uint32_t &a_word) {
  uint8_t bytes[4];
  if (a_provider.read(bytes, sizeof bytes) != sizeof bytes) return false;
  a_word = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
           bytes[3];
  return true;
}

bool TvxXmlElem::readString(TvxDataProvider &a_provider, std::string &a_text) {
  uint32_t length = 0;
  if (!readWord(a_provider, length)) return false;
  // Unlike writeString, input beyond the limit fails here, so a bad length word cannot make the
  // next line allocate up to 4 GB.
  if (length > TVX_XML_MAX_STRING) {
    std::cerr << "Err: In truncated string: maximum string length (" << TVX_XML_MAX_STRING
              << ") exceeded - " << length << std::endl;
    return false;
  }
  std::string text(length, '\0');
  // A short read of the body or of the padding fails without touching a_text. The text is moved
  // out only after everything, padding included, has been consumed.
  if (a_provider.read(reinterpret_cast<uint8_t *>(text.data()), length) != length) return false;
  uint8_t pad[4];
  uint32_t padding = paddingOf(length);
  if (a_provider.read(pad, padding) != padding) return false;
  a_text = std::move(text);
  return true;
}

void TvxXmlElem::appendEscaped(std::string &a_out, const std::string &a_text) {
  // Fast path: text with none of the five characters is appended whole, without the per-character
  // loop.
  if (a_text.find_first_of("&<>\"'") == std::string::npos) {
    a_out += a_text;
    return;
  }
  for (char c : a_text) {
    switch (c) {
      case '&': a_out += "&amp;"; break;
      case '<': a_out += "&lt;"; break;
      case '>': a_out += "&gt;"; break;
      case '"': a_out += "&quot;"; break;
      case '\'': a_out += "&apos;"; break;
      default: a_out += c;
    }
  }
}
