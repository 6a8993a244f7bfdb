/*
 * An entry holds binary data, either read from a body or set through setData, or the value text
 * read from XML. setData clears the text, while setValueText leaves the data state as it is.
 * storedBytes and serialize prefer the data and fall back to reading the text as hex pairs. XML
 * output writes the data as hex, the escaped text, or a no-value marker.
 */
#include "TvxPdbEntry.h"

#include "TvxLog.h"
#include "TvxPdbBodyWriter.h"
#include "TvxPdbText.h"

#include <pugixml.hpp>

#include <cstdio>

namespace {
constexpr const char *TVX_PDB_DUPLICATE_CATEGORY = "Duplicate-Detection";
}

void TvxPdbEntry::setData(const uint8_t *a_bytes, size_t a_count) {
  m_data.assign(a_bytes, a_bytes + a_count);
  m_hasData = true;
  m_valueText.clear();
  m_hasValueText = false;
}

void TvxPdbEntry::setData(std::vector<uint8_t> a_bytes) {
  m_data = std::move(a_bytes);
  m_hasData = true;
  m_valueText.clear();
  m_hasValueText = false;
}

// m_hasData is left unchanged, so an entry that already has data keeps using that data rather than
// this text.
void TvxPdbEntry::setValueText(std::string a_text) {
  m_valueText = std::move(a_text);
  m_hasValueText = true;
}

// An entry with neither data nor text yields empty bytes and succeeds.
bool TvxPdbEntry::storedBytes(std::vector<uint8_t> &a_bytes) const {
  if (m_hasData || !m_hasValueText) {
    a_bytes = m_data;
    return true;
  }
  return tvxParseHexPairs(m_valueText, a_bytes);
}

// Returning true accepts the merge while ignoring a_other, so the first entry's content stays and
// only a warning records the duplicate.
bool TvxPdbEntry::mergeFrom(TvxPdbIdElem &, TvxResultsInfo *a_results) {
  std::string where = address();
  TVX_LOG_WARNING("Duplicate Entry Detected: Address %s", where.c_str());
  if (a_results != nullptr)
    a_results->addFormattedWarning("%s: %s Duplicate entry detected and will be ignored.",
                                   TVX_PDB_DUPLICATE_CATEGORY, where.c_str());
  return true;
}

// Writes the id byte, the length byte and the data. A zero-based entry stores id minus 1, so entry
// 5 is written as 4. Bad value text surfaces only here, because readXmlContent does not parse it.
bool TvxPdbEntry::serialize(TvxPdbBodyWriter &a_writer, bool a_zeroBased) const {
  std::vector<uint8_t> converted;
  const std::vector<uint8_t> *bytes = &m_data;
  if (!m_hasData && m_hasValueText) {
    if (!storedBytes(converted)) {
      TVX_LOG_ERROR("PDB Serialization: entry %s value \"%s\" is not hexadecimal digit pairs",
                    address().c_str(), m_valueText.c_str());
      return false;
    }
    bytes = &converted;
  }
  // The length is written as a single byte, hence the 255 limit.
  if (bytes->size() > TVX_PDB_ENTRY_MAX_DATA) {
    TVX_LOG_ERROR("PDB Serialization Scheme V1: Entry width cannot exceed: %u",
                  TVX_PDB_ENTRY_MAX_DATA);
    return false;
  }
  // Stored ids must stay below the end delimiter: 0xFF as such, and 0 when it
  // would be stored minus 1.
  if ((!a_zeroBased && id() == TVX_ELEM_END_DELIM) || (a_zeroBased && id() == 0)) {
    TVX_LOG_ERROR("PDB Serialization: entry id %u cannot be stored (%s)", id(), address().c_str());
    return false;
  }
  if (a_zeroBased)
    a_writer.put(static_cast<uint8_t>(id() - 1), "ZI Entry add %u");
  else
    a_writer.put(id(), "Entry add %u");
  a_writer.put(static_cast<uint8_t>(bytes->size()), "Entry add %u");
  a_writer.putData(bytes->data(), bytes->size());
  if (TvxLog::levelEnabled(TVX_LOG_TRC)) {
    char title[32];
    snprintf(title, sizeof title, "Gen Entry: %u", static_cast<unsigned>(id()));
    TvxLog::getInstance().dump(TVX_LOG_TRC, title, bytes->data(), bytes->size());
  }
  return true;
}

void TvxPdbEntry::appendXmlContent(TvxXmlWriter &a_writer, Indent &a_indent) const {
  std::string &text = a_writer.text();
  text += a_indent.text();
  text += "<value>";
  if (m_hasData)
    tvxAppendHex(m_data.data(), m_data.size(), text);
  else if (m_hasValueText)
    appendEscaped(text, m_valueText);
  else
    text += TVX_PDB_NO_VALUE;
  text += "</value>\n";
}

// Exactly one value child is required. Its text is stored unparsed.
bool TvxPdbEntry::readXmlContent(const pugi::xml_node &a_node, TvxResultsInfo &a_results) {
  pugi::xml_node value = a_node.child("value");
  if (!value) {
    a_results.addError(a_node, nullptr, "Missing entry value");
    return false;
  }
  if (value.next_sibling("value")) {
    a_results.addError(a_node, nullptr, "Multiple entry values provided");
    return false;
  }
  setValueText(value.text().get());
  return true;
}
