/*
 * Implements the behaviour shared by V1 and V2 PDB headers, which are held as eight words of
 * TvxImageHeader. Subclasses supply only a layout table, and that table drives printing, XML
 * writing and XML reading. Static helpers decode a signature: the header version from bits 12 to
 * 15, and the database from bits 8 to 11. For binary input, the signature word selects the class
 * through create, then readRemainingWords fills words 1 to 7. The checksum covers words 0 to 6 and
 * is kept in word 7.
 */
#include "TvxPdbHeader.h"

#include "TvxChecksum.h"
#include "TvxDataProvider.h"
#include "TvxLog.h"
#include "TvxPdbHeaderV1.h"
#include "TvxPdbHeaderV2.h"
#include "TvxPdbText.h"
#include "TvxPdbVersionText.h"

#include <pugixml.hpp>

#include <cstdio>
#include <cstring>

namespace {

constexpr const char *TVX_PDB_DATABASE_NAMES[] = {"otp", "config", "motp", "fwconfig"};
constexpr const char *TVX_PDB_DUPLICATE_CATEGORY = "Duplicate-Detection";

// Eight zero-padded uppercase hex digits; twelve bytes hold them plus the terminator.
std::string hex8(uint32_t a_value) {
  char text[12];
  snprintf(text, sizeof text, "%08X", a_value);
  return text;
}

}  // namespace

TvxPdbHeader::TvxPdbHeader(uint32_t a_signature) : TvxImageHeader(TVX_PDB_HEADER_WORDS) {
  setWord(0, a_signature);
}

// Example: 0x11DB gives version 1 (V2), 0x01DB gives version 0 (V1), and 0x21DB has bit 13 set and
// gives -1. Only 0, 1 or -1 can result.
int TvxPdbHeader::signatureVersion(uint32_t a_signature) {
  if ((a_signature & 0xE000u) != 0) return -1;
  return static_cast<int>((a_signature >> 12) & 0xF);
}

// Since signatureVersion yields only 0, 1 or -1, this error branch is reached only for -1.
std::unique_ptr<TvxPdbHeader> TvxPdbHeader::create(uint32_t a_signature) {
  int version = signatureVersion(a_signature);
  if (version == 0) return std::make_unique<TvxPdbHeaderV1>(a_signature);
  if (version == 1) return std::make_unique<TvxPdbHeaderV2>(a_signature);
  TVX_LOG_ERROR("Invalid signature version %d for PDB header creation (sig %08X)", version,
                a_signature);
  return nullptr;
}

std::unique_ptr<TvxPdbHeader> TvxPdbHeader::createFromText(const std::string &a_signature) {
  uint32_t signature = 0;
  if (!tvxParseHex32(a_signature, signature)) return nullptr;
  return create(signature);
}

// The low byte must be 0xDB and the top 16 bits must be zero; the version bits are not tested.
// With bits 10 and 11 clear, the number is 0 to 3, so the index is 0 to 2 and never 3
// ("fwconfig"). Example: 0x11DB gives number 1, which is index 0.
bool TvxPdbHeader::databaseIndex(uint32_t a_signature, unsigned &a_index) {
  if ((a_signature & TVX_PDB_SIGNATURE_MASK) != TVX_PDB_SIGNATURE_MARK) return false;
  if ((a_signature & 0xC00u) != 0) return false;
  unsigned number = (a_signature >> 8) & 0xF;
  // Number 0 would give index -1: no database.
  if (number == 0) return false;
  a_index = number - 1;
  return true;
}

bool TvxPdbHeader::databaseIndexFromText(const std::string &a_signature, unsigned &a_index) {
  uint32_t signature = 0;
  return tvxParseHex32(a_signature, signature) && databaseIndex(signature, a_index);
}

const char *TvxPdbHeader::databaseName(unsigned a_index) {
  return a_index < 4 ? TVX_PDB_DATABASE_NAMES[a_index] : nullptr;
}

// Only the signature mark is checked: not the version, and not the checksum.
bool TvxPdbHeader::isValid() const {
  return (signature() & TVX_PDB_SIGNATURE_MASK) == TVX_PDB_SIGNATURE_MARK;
}

void TvxPdbHeader::print() const {
  if (!TvxLog::levelEnabled(TVX_LOG_DBG)) return;
  const TvxPdbHeaderLayout &fields = layout();
  TVX_LOG_DEBUG("%s", fields.title);
  for (size_t i = 0; i < TVX_PDB_HEADER_WORDS; ++i) {
    std::string label = std::string(fields.fields[i].printName) + ":";
    TVX_LOG_DEBUG("    %-24s0x%08x", label.c_str(), word(i));
  }
}

uint32_t TvxPdbHeader::computeChecksum() const {
  return TvxChecksum::ofWords(m_words.data(), TVX_PDB_HEADER_WORDS - 1);
}

bool TvxPdbHeader::verifyChecksum(uint32_t &a_computed) const {
  a_computed = computeChecksum();
  return a_computed == getChecksum();
}

// Each word is read little-endian. bytesRead starts at 4 to count the signature already read, so a
// stream that ends after 10 header bytes reports "(10)". The filled count is set only when all
// words are read.
bool TvxPdbHeader::readRemainingWords(TvxDataProvider &a_provider) {
  unsigned bytesRead = 4;
  for (size_t index = 1; index < TVX_PDB_HEADER_WORDS; ++index) {
    uint32_t value = 0;
    for (unsigned shift = 0; shift < 32; shift += 8) {
      if (a_provider.peek() < 0) {
        TVX_LOG_ERROR("Header has insufficient header fields (%u)", bytesRead);
        return false;
      }
      uint8_t byte = 0;
      if (!a_provider.get(byte)) {
        TVX_LOG_ERROR("Failure to read byte from header bytes stream");
        return false;
      }
      value |= uint32_t{byte} << shift;
      ++bytesRead;
    }
    setWord(index, value);
  }
  setFilledCount(TVX_PDB_HEADER_WORDS);
  return true;
}

std::string TvxPdbHeader::key() const {
  return std::string(TVX_PDB_HEADER_ELEMENT) + ":" + hex8(signature());
}

// Identical words count as the same header and are accepted. Any difference is reported and
// refused.
bool TvxPdbHeader::mergeFrom(TvxPdbHeader &a_other, TvxResultsInfo *a_results) {
  if (a_other.m_words == m_words) return true;
  std::string own = key();
  TVX_LOG_ERROR("%s: %s Multiple header field definitions detected for the same device PDB header.",
                TVX_PDB_DUPLICATE_CATEGORY, own.c_str());
  if (a_results != nullptr)
    a_results->addFormattedError(
        "%s: %s Multiple header field definitions detected for the same device PDB header.",
        TVX_PDB_DUPLICATE_CATEGORY, own.c_str());
  return false;
}

void TvxPdbHeader::writeXml(std::ostream &a_out, Indent &a_indent) const {
  TvxXmlWriter writer(a_out);
  appendXml(writer.text(), a_indent);
  writer.flush();
}

// Attributes follow the layout's word order. A zero word is skipped unless its field has
// writtenWhenZero.
void TvxPdbHeader::appendXml(std::string &a_text, const Indent &a_indent) const {
  a_text += a_indent.text();
  a_text += '<';
  a_text += TVX_PDB_HEADER_ELEMENT;
  const TvxPdbHeaderLayout &fields = layout();
  for (size_t i = 0; i < TVX_PDB_HEADER_WORDS; ++i) {
    const TvxPdbHeaderField &field = fields.fields[i];
    uint32_t value = word(i);
    if (value == 0 && !field.writtenWhenZero) continue;
    a_text += ' ';
    a_text += field.xmlName;
    a_text += "=\"";
    a_text += field.form == TvxPdbHeaderForm::Hex ? hex8(value) : tvxFormatPdbVersion(value);
    a_text += '"';
  }
  a_text += "/>\n";
}

// Every field is checked even after an error, so one pass reports all problems. An absent optional
// attribute takes readDefault. Words already parsed stay set when the read fails, but the filled
// count is then not set.
bool TvxPdbHeader::readXml(const pugi::xml_node &a_node, TvxResultsInfo &a_results) {
  const TvxPdbHeaderLayout &fields = layout();
  if (!a_node) {
    a_results.addError(TVX_PDB_HEADER_ELEMENT, fields.missingElement);
    return false;
  }
  bool ok = true;
  for (size_t i = 0; i < TVX_PDB_HEADER_WORDS; ++i) {
    const TvxPdbHeaderField &field = fields.fields[i];
    pugi::xml_attribute attribute = a_node.attribute(field.xmlName);
    if (!attribute) {
      if (field.mandatory) {
        a_results.addError(a_node, field.xmlName, "Missing mandatory attribute");
        ok = false;
      } else {
        setWord(i, field.readDefault);
      }
      continue;
    }
    uint32_t value = 0;
    std::string error;
    if (field.form == TvxPdbHeaderForm::Hex) {
      if (!tvxParseHex32(attribute.value(), value))
        error = std::string("Invalid hexadecimal value ") + attribute.value();
    } else {
      tvxParsePdbVersion(attribute.value(), value, error);
    }
    if (!error.empty()) {
      a_results.addError(a_node, field.xmlName, error);
      ok = false;
      continue;
    }
    setWord(i, value);
  }
  if (ok) setFilledCount(TVX_PDB_HEADER_WORDS);
  return ok;
}

// The result reflects the stream state after the 32 bytes are written.
bool TvxPdbHeader::toBinary(std::ostream &a_out) {
  uint8_t bytes[TVX_PDB_HEADER_SIZE];
  toBytes(bytes);
  a_out.write(reinterpret_cast<const char *>(bytes), sizeof bytes);
  return a_out.good();
}
