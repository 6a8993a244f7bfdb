/*
 * Writes a device database element with its name and key attributes and its records as XML, and
 * reads one back, creating one record per record child element. Before a record reads itself, it
 * gets the database's name, or the key when no name is set.
 */
#include "TvxDeviceDb.h"

#include <pugixml.hpp>

#include <cstring>

void TvxDeviceDb::writeXml(std::ostream &a_out, Indent &a_indent) const {
  TvxXmlWriter writer(a_out);
  std::string &text = writer.text();
  text += a_indent.text();
  text += '<';
  text += TVX_DEVICEDB_ELEMENT;
  // The name attribute is written only when set; the key is always written, even when empty.
  if (!m_name.empty()) {
    text += " name=\"";
    appendEscaped(text, m_name);
    text += '"';
  }
  text += " key=\"";
  appendEscaped(text, m_key);
  text += "\">\n";
  a_indent.increase();
  // Records write through the same writer one indentation level deeper; flush() is called only
  // after the closing tag.
  for (const auto &record : m_records.items()) record->appendXml(writer, a_indent);
  a_indent.decrease();
  text += a_indent.text();
  text += "</";
  text += TVX_DEVICEDB_ELEMENT;
  text += ">\n";
  writer.flush();
}

bool TvxDeviceDb::readXml(const pugi::xml_node &a_node, TvxResultsInfo &a_results) {
  if (!a_node) {
    a_results.addError(TVX_DEVICEDB_ELEMENT, "No element found");
    return false;
  }
  bool hasKey = false;
  for (pugi::xml_attribute attribute : a_node.attributes()) {
    // A repeated key or name attribute keeps the last value.
    if (std::strcmp(attribute.name(), "key") == 0) {
      m_key = attribute.value();
      hasKey = true;
    } else if (std::strcmp(attribute.name(), "name") == 0) {
      m_name = attribute.value();
    } else {
      a_results.addWarning(a_node, attribute.name(), "Ignore unknown attribute");
    }
  }
  if (!hasKey) {
    a_results.addError(a_node, "key", "Missing mandatory device database key");
    return false;
  }
  bool ok = true;
  for (pugi::xml_node node = a_node.child(TvxPdbRecord::TVX_PDB_RECORD_ELEMENT); node;
       node = node.next_sibling(TvxPdbRecord::TVX_PDB_RECORD_ELEMENT)) {
    auto record = std::make_unique<TvxPdbRecord>();
    record->setName(m_name.empty() ? m_key : m_name);
    // A record that fails to read, or to be added, makes the result false, but the loop goes on,
    // so every record reports its problems to a_results and the valid records are still added.
    if (!record->readXml(node, a_results)) {
      ok = false;
      continue;
    }
    if (addRecord(std::move(record), &a_results) == nullptr) ok = false;
  }
  return ok;
}
