// Results collector of the PDB readers: warnings and errors, one line each.
//
// A located line reads "[ERR] <location> - <message>" (or "[WRN] ...").
// The location of an XML node is built from the document root down: "doc",
// then each element's name, followed by " id=" and its id attribute when it
// has one, the parts joined by "::"; when an attribute is concerned a blank
// and the attribute name in double quotes follow. Without a node the location
// is "N/A". A formatted line reads "[ERR] <text>" with the text cut to 1023
// characters.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace pugi {
class xml_node;
}

class TvxResultsInfo {
public:
  static constexpr size_t TVX_RESULTS_FORMAT_MAX = 1024;

  void addError(const std::string &a_location, const std::string &a_message);
  void addWarning(const std::string &a_location, const std::string &a_message);
  // Located at an XML node (and one of its attributes when a_attribute is set).
  void addError(const pugi::xml_node &a_node, const char *a_attribute, const std::string &a_message);
  void addWarning(const pugi::xml_node &a_node, const char *a_attribute,
                  const std::string &a_message);
  void addFormattedError(const char *a_format, ...) __attribute__((format(printf, 2, 3)));
  void addFormattedWarning(const char *a_format, ...) __attribute__((format(printf, 2, 3)));

  // Location text of a node as described above.
  static std::string locationOf(const pugi::xml_node &a_node, const char *a_attribute);

  const std::vector<std::string> &errors() const { return m_errors; }
  const std::vector<std::string> &warnings() const { return m_warnings; }
  bool hasErrors() const { return !m_errors.empty(); }
  // Every warning line, then every error line, each followed by a newline.
  std::string text() const;
  void clear();

private:
  std::vector<std::string> m_warnings;
  std::vector<std::string> m_errors;
};
