// Base of every element of the PDB object model: an element writes itself as
// XML, reads itself from a parsed XML node, and may write itself to and read
// itself from a byte stream.
//
// The byte-stream helpers below carry integers as 4-byte big-endian words and
// strings as a 4-byte big-endian length, the bytes, and zero padding up to a
// multiple of 4. Strings are limited to TVX_XML_MAX_STRING (65536) bytes: a
// longer string is cut on output (with a note on standard error) and refused
// on input.
#pragma once

#include "Indent.h"
#include "TvxResultsInfo.h"
#include "TvxXmlWriter.h"

#include <cstdint>
#include <ostream>
#include <string>

namespace pugi {
class xml_node;
}
class TvxDataProvider;

class TvxXmlElem {
public:
  static constexpr uint32_t TVX_XML_MAX_STRING = 65536;

  virtual ~TvxXmlElem() = default;

  virtual void writeXml(std::ostream &a_out, Indent &a_indent) const = 0;
  virtual bool readXml(const pugi::xml_node &a_node, TvxResultsInfo &a_results) = 0;
  // Binary forms: only the PDB classes support them; the defaults log and fail.
  virtual bool toBinary(std::ostream &a_out);
  virtual bool fromBinary(TvxDataProvider &a_provider);

  static bool writeWord(std::ostream &a_out, uint32_t a_word);
  static bool writeString(std::ostream &a_out, const std::string &a_text);
  static bool readWord(TvxDataProvider &a_provider, uint32_t &a_word);
  static bool readString(TvxDataProvider &a_provider, std::string &a_text);

  // Appends a_text with the five XML special characters replaced by their
  // entities, so that names and value texts taken from outside keep the
  // document well formed.
  static void appendEscaped(std::string &a_out, const std::string &a_text);
};
