/*
 * Collects warning and error lines in two separate lists, each line starting with its tag. The
 * located variants build "location - message", and the formatted variants render a printf format
 * into a fixed buffer. The node overloads derive the location with locationOf and then forward to
 * the string overloads, so every located line has the same shape. text() puts all warnings before
 * all errors, whatever order they were added in.
 */
#include "TvxResultsInfo.h"

#include <pugixml.hpp>

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace {

constexpr const char *TVX_RESULTS_ERROR_TAG = "[ERR] ";
constexpr const char *TVX_RESULTS_WARNING_TAG = "[WRN] ";

// The tag already ends in a blank, so the tag, "doc::a", " - " and "bad" give "[ERR] doc::a -
// bad".
std::string located(const char *a_tag, const std::string &a_location, const std::string &a_message) {
  return std::string(a_tag) + a_location + " - " + a_message;
}

// a_args is consumed here, and the caller starts and ends it around this call. Text longer than
// the buffer is cut to TVX_RESULTS_FORMAT_MAX - 1 characters plus the terminator. A negative
// result (an encoding failure) leaves only the tag.
std::string formatted(const char *a_tag, const char *a_format, va_list a_args) {
  char text[TvxResultsInfo::TVX_RESULTS_FORMAT_MAX];
  if (vsnprintf(text, sizeof text, a_format, a_args) < 0) text[0] = '\0';
  return std::string(a_tag) + text;
}

}  // namespace

void TvxResultsInfo::addError(const std::string &a_location, const std::string &a_message) {
  m_errors.push_back(located(TVX_RESULTS_ERROR_TAG, a_location, a_message));
}

void TvxResultsInfo::addWarning(const std::string &a_location, const std::string &a_message) {
  m_warnings.push_back(located(TVX_RESULTS_WARNING_TAG, a_location, a_message));
}

void TvxResultsInfo::addError(const pugi::xml_node &a_node, const char *a_attribute,
                              const std::string &a_message) {
  addError(locationOf(a_node, a_attribute), a_message);
}

void TvxResultsInfo::addWarning(const pugi::xml_node &a_node, const char *a_attribute,
                                const std::string &a_message) {
  addWarning(locationOf(a_node, a_attribute), a_message);
}

void TvxResultsInfo::addFormattedError(const char *a_format, ...) {
  va_list args;
  va_start(args, a_format);
  m_errors.push_back(formatted(TVX_RESULTS_ERROR_TAG, a_format, args));
  // va_end comes after formatted has used the list; the list may not be used once it is ended.
  va_end(args);
}

void TvxResultsInfo::addFormattedWarning(const char *a_format, ...) {
  va_list args;
  va_start(args, a_format);
  m_warnings.push_back(formatted(TVX_RESULTS_WARNING_TAG, a_format, args));
  va_end(args);
}

std::string TvxResultsInfo::locationOf(const pugi::xml_node &a_node, const char *a_attribute) {
  if (!a_node) return "N/A";
  // Walk up iteratively: the depth of a document is not bounded by us.
  std::vector<pugi::xml_node> chain;
  // Collects the node and its ancestors leaf first and stops at the document node, so the document
  // adds no name of its own; the loop below reads the chain in reverse to print from the root
  // down.
  for (pugi::xml_node n = a_node; n && n.type() != pugi::node_document; n = n.parent())
    chain.push_back(n);
  std::string location = "doc";
  // For <a><b id="7"/></a> with attribute "x" on b, the result is doc::a::b id=7 "x".
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    location += "::";
    location += it->name();
    pugi::xml_attribute id = it->attribute("id");
    if (id) {
      location += " id=";
      location += id.value();
    }
  }
  if (a_attribute != nullptr) {
    location += " \"";
    location += a_attribute;
    location += '"';
  }
  return location;
}

std::string TvxResultsInfo::text() const {
  std::string out;
  for (const std::string &line : m_warnings) out += line + '\n';
  for (const std::string &line : m_errors) out += line + '\n';
  return out;
}

void TvxResultsInfo::clear() {
  m_warnings.clear();
  m_errors.clear();
}
