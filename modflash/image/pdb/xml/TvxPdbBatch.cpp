/*
 * Writes a batch as a "batch" element that wraps each device database's XML one indent level
 * deeper, and reads a batch back from a parsed pugixml document. Reading requires a top-level
 * "batch" root, builds one TvxDeviceDb per "devicedb" child and adds it to the batch's keyed list.
 * A child that fails turns the result false and is skipped, so the remaining children still load.
 */
#include "TvxPdbBatch.h"

#include <pugixml.hpp>

#include <cstring>

void TvxPdbBatch::writeXml(std::ostream &a_out, Indent &a_indent) const {
  a_out << a_indent.text() << '<' << TVX_BATCH_ELEMENT << ">\n";
  a_indent.increase();
  for (const auto &db : m_deviceDbs.items()) db->writeXml(a_out, a_indent);
  a_indent.decrease();
  a_out << a_indent.text() << "</" << TVX_BATCH_ELEMENT << ">\n";
}

bool TvxPdbBatch::readXml(const pugi::xml_node &a_node, TvxResultsInfo &a_results) {
  if (!a_node) {
    a_results.addError(TVX_BATCH_ELEMENT, "No element found");
    return false;
  }
  pugi::xml_node root = a_node;
  // Given the document node, its first element child becomes the root; given an element, that
  // element must sit directly under the document.
  if (root.type() == pugi::node_document) root = root.find_child(
      [](const pugi::xml_node &a_child) { return a_child.type() == pugi::node_element; });
  if (!root || root.parent().type() != pugi::node_document ||
      std::strcmp(root.name(), TVX_BATCH_ELEMENT) != 0) {
    a_results.addError("Document", "XML document was not constructed from DOM");
    return false;
  }
  bool ok = true;
  for (pugi::xml_node node = root.child(TvxDeviceDb::TVX_DEVICEDB_ELEMENT); node;
       node = node.next_sibling(TvxDeviceDb::TVX_DEVICEDB_ELEMENT)) {
    auto db = std::make_unique<TvxDeviceDb>();
    if (!db->readXml(node, a_results)) {
      ok = false;
      continue;
    }
    // The batch name goes to add with each database; a nullptr result counts as a failure but the
    // loop continues.
    if (m_deviceDbs.add(std::move(db), m_name, &a_results) == nullptr) ok = false;
  }
  return ok;
}
