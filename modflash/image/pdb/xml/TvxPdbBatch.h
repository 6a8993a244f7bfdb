// A batch document: the device databases of several device families.
#pragma once

#include "TvxDeviceDb.h"

class TvxPdbBatch : public TvxXmlElem, public TvxMergeable {
public:
  static constexpr const char *TVX_BATCH_ELEMENT = "batch";

  explicit TvxPdbBatch(std::string a_name = {}) : m_name(std::move(a_name)) {}

  const std::string &name() const { return m_name; }
  const TvxKeyedList<TvxDeviceDb> &deviceDbs() const { return m_deviceDbs; }
  TvxDeviceDb *findDeviceDb(const std::string &a_key) const { return m_deviceDbs.find(a_key); }

  std::string key() const override { return m_name; }

  void writeXml(std::ostream &a_out, Indent &a_indent) const override;
  // a_node is the document (or its root element).
  bool readXml(const pugi::xml_node &a_node, TvxResultsInfo &a_results) override;

private:
  std::string m_name;
  TvxKeyedList<TvxDeviceDb> m_deviceDbs;
};
