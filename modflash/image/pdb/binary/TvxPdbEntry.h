// An entry of a PDB record, the leaf of the tree: its data bytes (at most 255
// can be stored) and, for an entry read from XML, the value text as written
// there.
#pragma once

#include "TvxPdbIdElem.h"

#include <vector>

class TvxPdbEntry : public TvxPdbIdElem {
public:
  static constexpr uint32_t TVX_PDB_ENTRY_MAX_DATA = 255;
  static constexpr const char *TVX_PDB_NO_VALUE = "-no-valid-value-";

  explicit TvxPdbEntry(uint8_t a_id) : TvxPdbIdElem(TVX_LEVEL_ENTRY, a_id) {}
  explicit TvxPdbEntry(uint8_t a_id, std::string a_name)
      : TvxPdbIdElem(TVX_LEVEL_ENTRY, a_id, std::move(a_name)) {}

  const std::vector<uint8_t> &data() const { return m_data; }
  uint32_t length() const { return static_cast<uint32_t>(m_data.size()); }
  // Replaces the data; the value text of an XML entry no longer applies.
  void setData(const uint8_t *a_bytes, size_t a_count);
  void setData(std::vector<uint8_t> a_bytes);
  bool hasData() const { return m_hasData; }
  const std::string &valueText() const { return m_valueText; }
  bool hasValueText() const { return m_hasValueText; }
  void setValueText(std::string a_text);
  // The bytes that are stored for this entry: its data, or the value text
  // read as hexadecimal digit pairs. False when the text is not such pairs.
  bool storedBytes(std::vector<uint8_t> &a_bytes) const;

  // A second entry with the same key is dropped and reported as a duplicate.
  bool mergeFrom(TvxPdbIdElem &a_other, TvxResultsInfo *a_results) override;
  bool serialize(TvxPdbBodyWriter &a_writer, bool a_zeroBased) const override;

protected:
  void appendXmlContent(TvxXmlWriter &a_writer, Indent &a_indent) const override;
  bool readXmlContent(const pugi::xml_node &a_node, TvxResultsInfo &a_results) override;

private:
  std::vector<uint8_t> m_data;
  std::string m_valueText;
  bool m_hasData = false;
  bool m_hasValueText = false;
};
