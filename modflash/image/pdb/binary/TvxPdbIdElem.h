// One class, group or row of a PDB record (entries derive from it): a
// one-byte id, a level, an optional name and the ordered, keyed list of its
// children of the next level. The key is the id in decimal, or the name when
// the id is 0.
#pragma once

#include "TvxMergeable.h"
#include "TvxXmlElem.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class TvxPdbBodyWriter;
class TvxPdbIdElem;

// The key number of an id element for its list (TvxKeyedList.h).
struct TvxPdbIdKeyNumber {
  int operator()(const TvxPdbIdElem &a_elem) const;
};
using TvxPdbIdElemList = TvxKeyedList<TvxPdbIdElem, TvxPdbIdKeyNumber>;

class TvxPdbIdElem : public TvxXmlElem, public TvxMergeable {
public:
  enum : int { TVX_LEVEL_CLASS = 0, TVX_LEVEL_GROUP = 1, TVX_LEVEL_ROW = 2, TVX_LEVEL_ENTRY = 3 };
  // Ids above this one cannot be stored: 0xFF ends every element list.
  static constexpr uint8_t TVX_ELEM_END_DELIM = 0xFF;

  // "class", "group", "row", "entry"; "Invalid-Node-Type" for other levels.
  static const char *levelName(int a_level);
  // The same name with its length (the names are literals, so data() ends in NUL).
  static std::string_view levelTag(int a_level);
  // A new element of a level: an entry for level 3, an id element otherwise.
  static std::unique_ptr<TvxPdbIdElem> create(int a_level, uint8_t a_id);
  static std::string keyOf(uint8_t a_id) { return std::to_string(a_id); }

  TvxPdbIdElem(int a_level, uint8_t a_id) : m_level(a_level), m_id(a_id) {}
  TvxPdbIdElem(int a_level, uint8_t a_id, std::string a_name);

  int level() const { return m_level; }
  uint8_t id() const { return m_id; }
  const std::string &name() const { return m_name; }
  void setName(std::string a_name) { m_name = std::move(a_name); }

  std::string key() const override;
  // The key as a number when it is the decimal form of 0 to 255, else -1
  // (TvxKeyedList.h): the id, or for an element without id its name read so.
  int numericKey() const { return m_id != 0 ? m_id : tvxKeyNumber(m_name); }
  std::string parentKey() const override { return m_parent ? m_parent->key() : std::string(); }
  void setParent(const TvxMergeable *a_parent) { m_parent = a_parent; }
  // Keys from the class down to this element, joined by "-".
  std::string address() const;

  const TvxPdbIdElemList &children() const { return m_children; }
  TvxPdbIdElem *findChild(const std::string &a_key) const { return m_children.find(a_key); }
  TvxPdbIdElem *findChildId(uint8_t a_id) const { return m_children.findId(a_id); }
  // Adds or merges a child (see TvxMergeable.h); nullptr when a merge failed.
  TvxPdbIdElem *addChild(std::unique_ptr<TvxPdbIdElem> a_child, TvxResultsInfo *a_results);
  std::unique_ptr<TvxPdbIdElem> removeChild(const std::string &a_key);
  std::unique_ptr<TvxPdbIdElem> removeChildId(uint8_t a_id);

  virtual bool mergeFrom(TvxPdbIdElem &a_other, TvxResultsInfo *a_results);
  bool hasItems() const { return !m_children.empty(); }

  // Binary body: id, children in id order, end delimiter. a_zeroBased asks
  // for entry ids stored minus 1 (class 0x62, groups 5 to 12).
  virtual bool serialize(TvxPdbBodyWriter &a_writer, bool a_zeroBased) const;

  void writeXml(std::ostream &a_out, Indent &a_indent) const override;
  // Appends the element's XML, every line starting with the indentation.
  void appendXml(TvxXmlWriter &a_writer, Indent &a_indent) const;
  bool readXml(const pugi::xml_node &a_node, TvxResultsInfo &a_results) override;

protected:
  // The line with the opening tag and its id and name attributes.
  void appendOpeningLine(std::string &a_text, const Indent &a_indent) const;
  void appendClosingLine(std::string &a_text, const Indent &a_indent) const;
  // The lines between the opening and the closing tag, one level deeper.
  virtual void appendXmlContent(TvxXmlWriter &a_writer, Indent &a_indent) const;
  virtual bool readXmlContent(const pugi::xml_node &a_node, TvxResultsInfo &a_results);

private:
  int m_level;
  uint8_t m_id;
  std::string m_name;
  const TvxMergeable *m_parent = nullptr;
  TvxPdbIdElemList m_children;
};

inline int TvxPdbIdKeyNumber::operator()(const TvxPdbIdElem &a_elem) const { return a_elem.numericKey(); }
