/*
 * Holds one node of the PDB id tree and converts it between its in-memory, binary and XML forms.
 * Each node owns its children in a keyed list and keeps a non-owning parent pointer, which
 * address() and the trace keys walk; adding, merging and removing children each set or clear that
 * pointer. serialize() writes the id, then the children sorted by id, then the 0xFF delimiter, and
 * narrows the zero-based flag at group level. readXml() takes the id and name attributes, creates
 * children of the next level through create() and adds each one through addChild(), so a repeated
 * key is merged.
 */
#include "TvxPdbIdElem.h"

#include "TvxLog.h"
#include "TvxPdbZeroBased.h"
#include "TvxPdbBodyWriter.h"
#include "TvxPdbEntry.h"
#include "TvxPdbText.h"

#include <pugixml.hpp>

#include <algorithm>

namespace {

constexpr std::string_view TVX_PDB_LEVEL_NAMES[] = {"class", "group", "row", "entry"};
constexpr std::string_view TVX_PDB_INVALID_LEVEL = "Invalid-Node-Type";

}  // namespace

// Levels 0 to 3 index the name table; any other value, negative ones included, gets the invalid
// name instead of reading outside the table.
std::string_view TvxPdbIdElem::levelTag(int a_level) {
  return a_level >= 0 && a_level <= TVX_LEVEL_ENTRY ? TVX_PDB_LEVEL_NAMES[a_level]
                                                     : TVX_PDB_INVALID_LEVEL;
}

const char *TvxPdbIdElem::levelName(int a_level) {
  return levelTag(a_level).data();
}

std::unique_ptr<TvxPdbIdElem> TvxPdbIdElem::create(int a_level, uint8_t a_id) {
  // Level 3 gets the derived entry type, so an entry read or created through here uses that type's
  // overrides.
  if (a_level == TVX_LEVEL_ENTRY) return std::make_unique<TvxPdbEntry>(a_id);
  return std::make_unique<TvxPdbIdElem>(a_level, a_id);
}

TvxPdbIdElem::TvxPdbIdElem(int a_level, uint8_t a_id, std::string a_name)
    : m_level(a_level), m_id(a_id), m_name(std::move(a_name)) {}

// Id 0 means the element has no id, so the name serves as the key; for example, id 7 gives "7",
// and id 0 with name "abc" gives "abc".
std::string TvxPdbIdElem::key() const { return m_id != 0 ? keyOf(m_id) : m_name; }

// Walks up while the parent is another id element; the record above a class is not one, so the
// walk stops there. For example, row 2 in group 5 of class 98 gives "98-5-2".
std::string TvxPdbIdElem::address() const {
  std::string text = key();
  for (auto *up = dynamic_cast<const TvxPdbIdElem *>(m_parent); up != nullptr;
       up = dynamic_cast<const TvxPdbIdElem *>(up->m_parent))
    text = up->key() + "-" + text;
  return text;
}

TvxPdbIdElem *TvxPdbIdElem::addChild(std::unique_ptr<TvxPdbIdElem> a_child,
                                     TvxResultsInfo *a_results) {
  // The parent is set before the move, because a_child is empty once the list takes it.
  a_child->setParent(this);
  // The own key is built only when trace logging is on; otherwise an empty string is passed.
  std::string ownKey = TvxLog::levelEnabled(TVX_LOG_TRC) ? key() : std::string();
  return m_children.add(std::move(a_child), ownKey, a_results);
}

namespace {

// A child taken out of the list no longer points at its former owner; an empty pointer passes
// through unchanged.
std::unique_ptr<TvxPdbIdElem> released(std::unique_ptr<TvxPdbIdElem> a_child) {
  if (a_child) a_child->setParent(nullptr);
  return a_child;
}

}  // namespace

std::unique_ptr<TvxPdbIdElem> TvxPdbIdElem::removeChild(const std::string &a_key) {
  return released(m_children.remove(a_key));
}

std::unique_ptr<TvxPdbIdElem> TvxPdbIdElem::removeChildId(uint8_t a_id) {
  return released(m_children.removeId(a_id));
}

bool TvxPdbIdElem::mergeFrom(TvxPdbIdElem &a_other, TvxResultsInfo *a_results) {
  std::string ownKey = TvxLog::levelEnabled(TVX_LOG_TRC) ? key() : std::string();
  bool ok = m_children.mergeFrom(a_other.m_children, ownKey, a_results);
  // Children taken over from a_other still point at it, so every child is pointed back at this
  // element.
  for (const auto &child : m_children.items()) child->setParent(this);
  return ok;
}

bool TvxPdbIdElem::serialize(TvxPdbBodyWriter &a_writer, bool a_zeroBased) const {
  // A stored 0xFF would be read back as the end of the list, so such an element cannot be written.
  if (m_id == TVX_ELEM_END_DELIM) {
    TVX_LOG_ERROR("PDB Serialization: %s id %u cannot be stored (%s)", levelName(m_level), m_id,
                  address().c_str());
    return false;
  }
  // The flag comes from the class, and groups keep it only when tvxPdbZeroBasedGroup accepts their
  // id; rows and entries inherit it unchanged. For example, under class 0x62, group 5 keeps it and
  // group 4 drops it.
  bool childZeroBased = a_zeroBased;
  if (m_level == TVX_LEVEL_GROUP)
    childZeroBased = a_zeroBased && tvxPdbZeroBasedGroup(m_id);
  if (m_level == TVX_LEVEL_ROW && a_zeroBased) {
    auto *group = dynamic_cast<const TvxPdbIdElem *>(m_parent);
    TVX_LOG_DEBUG("Activating 0 based indexing serialization for group %u row %u",
                  group ? group->id() : 0u, m_id);
  }
  // The element's own id is written unchanged; a_zeroBased is only passed down to the children.
  a_writer.put(m_id, "IdElem add id %u");

  // Children go out in id order.
  std::vector<const TvxPdbIdElem *> order;
  order.reserve(m_children.size());
  for (const auto &child : m_children.items()) order.push_back(child.get());
  auto byId = [](const TvxPdbIdElem *a, const TvxPdbIdElem *b) { return a->id() < b->id(); };
  // Sorting happens only when the list is out of order, and the stable sort keeps equal ids in
  // list order.
  if (!std::is_sorted(order.begin(), order.end(), byId))
    std::stable_sort(order.begin(), order.end(), byId);
  for (const TvxPdbIdElem *child : order)
    if (!child->serialize(a_writer, childZeroBased)) return false;
  // The delimiter is written even when there are no children, so a childless element is just its
  // id followed by FF.
  a_writer.put(TVX_ELEM_END_DELIM, "add ELEM_END_DELIM %u");
  return true;
}

// The 48-byte buffer fits the longest case: '<', a 17-character tag, ' id="', three digits, '"',
// '>' and a newline.
void TvxPdbIdElem::appendOpeningLine(std::string &a_text, const Indent &a_indent) const {
  // The tag name and the id attribute are put together here and appended at once.
  char start[48];
  std::string_view tag = levelTag(m_level);
  size_t at = 0;
  start[at++] = '<';
  at += tag.copy(start + at, tag.size());
  // Id 0 stands for no id, so the id attribute is left out.
  if (m_id != 0) {
    for (char c : std::string_view(" id=\"")) start[at++] = c;
    // The decimal digits are written without leading zeros: id 205 gives "205", id 42 gives "42"
    // and id 7 gives "7".
    if (m_id >= 100) start[at++] = static_cast<char>('0' + m_id / 100);
    if (m_id >= 10) start[at++] = static_cast<char>('0' + m_id / 10 % 10);
    start[at++] = static_cast<char>('0' + m_id % 10);
    start[at++] = '"';
  }
  a_text += a_indent.text();
  // The escaped name can be any length, so the buffer is flushed before it, and the buffer is then
  // reused for the closing quote, '>' and the newline.
  if (!m_name.empty()) {
    a_text.append(start, at);
    a_text += " name=\"";
    appendEscaped(a_text, m_name);
    at = 0;
    start[at++] = '"';
  }
  start[at++] = '>';
  start[at++] = '\n';
  a_text.append(start, at);
}

void TvxPdbIdElem::appendClosingLine(std::string &a_text, const Indent &a_indent) const {
  // The longest closing line, "</Invalid-Node-Type>" plus a newline, takes 21 of the 32 bytes.
  char end[32];
  std::string_view tag = levelTag(m_level);
  size_t at = 0;
  end[at++] = '<';
  end[at++] = '/';
  at += tag.copy(end + at, tag.size());
  end[at++] = '>';
  end[at++] = '\n';
  a_text += a_indent.text();
  a_text.append(end, at);
}

void TvxPdbIdElem::writeXml(std::ostream &a_out, Indent &a_indent) const {
  TvxXmlWriter writer(a_out);
  appendXml(writer, a_indent);
  writer.flush();
}

void TvxPdbIdElem::appendXml(TvxXmlWriter &a_writer, Indent &a_indent) const {
  appendOpeningLine(a_writer.text(), a_indent);
  a_indent.increase();
  appendXmlContent(a_writer, a_indent);
  a_indent.decrease();
  appendClosingLine(a_writer.text(), a_indent);
  a_writer.elementEnded();
}

void TvxPdbIdElem::appendXmlContent(TvxXmlWriter &a_writer, Indent &a_indent) const {
  // Children are written in list order here, not sorted by id as serialize() writes them.
  for (const auto &child : m_children.items()) child->appendXml(a_writer, a_indent);
}

bool TvxPdbIdElem::readXml(const pugi::xml_node &a_node, TvxResultsInfo &a_results) {
  if (!a_node) {
    a_results.addError(levelName(m_level), "No element found");
    return false;
  }
  bool ok = true;
  pugi::xml_attribute idAttribute = a_node.attribute("id");
  if (idAttribute) {
    uint32_t id = 0;
    // Ids up to 0xFF are accepted here, but serialize() refuses 0xFF; a missing id attribute
    // leaves the id that create() gave.
    if (tvxParseDecimal(idAttribute.value(), 0xFF, id)) {
      m_id = static_cast<uint8_t>(id);
    } else {
      a_results.addError(a_node, "id", std::string("Invalid id value ") + idAttribute.value());
      ok = false;
    }
  }
  // pugixml returns an empty string for a missing attribute, so a missing name clears the name.
  m_name = a_node.attribute("name").value();
  // This check runs only when the id parsed, so one bad attribute yields one message.
  if (ok && m_id == 0 && m_name.empty()) {
    a_results.addError(a_node, nullptr, std::string("Either ") + "id" + " or " + "name" +
                                            " must be specified");
    ok = false;
  }
  // The content is read before ok is tested, so errors deeper in the tree are reported even when
  // this element's own attributes failed.
  return readXmlContent(a_node, a_results) && ok;
}

bool TvxPdbIdElem::readXmlContent(const pugi::xml_node &a_node, TvxResultsInfo &a_results) {
  int childLevel = m_level + 1;
  // Entry level and any level outside 0 to 3 have no child level to read.
  if (childLevel > TVX_LEVEL_ENTRY || m_level < TVX_LEVEL_CLASS) {
    a_results.addError("child element", "Unknown type");
    return false;
  }
  bool ok = true;
  bool any = false;
  // Only elements with the next level's tag are visited; other child elements are ignored.
  for (pugi::xml_node node = a_node.child(levelName(childLevel)); node;
       node = node.next_sibling(levelName(childLevel))) {
    std::unique_ptr<TvxPdbIdElem> child = create(childLevel, 0);
    child->setParent(this);  // so that messages about it name its whole address
    if (!child->readXml(node, a_results)) {
      ok = false;
      // A child that fails is dropped, and its siblings are still read.
      continue;
    }
    any = true;
    // addChild() returns nullptr when merging with an existing child of the same key fails.
    if (addChild(std::move(child), &a_results) == nullptr) ok = false;
  }
  // At least one valid child is required; when every child failed, their own errors stand and no
  // extra message is added.
  if (!any && ok) {
    a_results.addError(a_node, nullptr,
                       std::string("No element found: ") + levelName(childLevel));
    ok = false;
  }
  return ok;
}
