// One device database of a batch: a device family's key, its name and its
// PDB records (known by their header's key).
#pragma once

#include "TvxMergeable.h"
#include "TvxPdbRecord.h"
#include "TvxXmlElem.h"

class TvxDeviceDb : public TvxXmlElem, public TvxMergeable {
public:
  static constexpr const char *TVX_DEVICEDB_ELEMENT = "devicedb";

  const std::string &name() const { return m_name; }
  void setName(std::string a_name) { m_name = std::move(a_name); }
  void setKey(std::string a_key) { m_key = std::move(a_key); }
  const TvxKeyedList<TvxPdbRecord> &records() const { return m_records; }
  TvxPdbRecord *addRecord(std::unique_ptr<TvxPdbRecord> a_record, TvxResultsInfo *a_results) {
    return m_records.add(std::move(a_record), m_key, a_results);
  }

  std::string key() const override { return m_key; }
  bool mergeFrom(TvxDeviceDb &a_other, TvxResultsInfo *a_results) {
    return m_records.mergeFrom(a_other.m_records, m_key, a_results);
  }
  bool hasItems() const { return !m_records.empty(); }

  void writeXml(std::ostream &a_out, Indent &a_indent) const override;
  bool readXml(const pugi::xml_node &a_node, TvxResultsInfo &a_results) override;

private:
  std::string m_key;
  std::string m_name;
  TvxKeyedList<TvxPdbRecord> m_records;
};
