#include "JsonLineWriter.h"

#include <cstdio>
#include <cstdlib>

void JsonLineWriter::Separate() {
  if (m_firstObjField.empty()) return;
  if (m_firstObjField.back())
    m_firstObjField.back() = false;
  else
    m_line += m_separator;
}

void JsonLineWriter::Pop(const char *a_function) {
  if (m_firstObjField.size() == 0) {
    fprintf(stderr, "%s: %s: Assertion `m_firstObjField.size() > 0' failed.\n", m_source, a_function);
    abort();
  }
  m_firstObjField.pop_back();
}

void JsonLineWriter::BeginObject() {
  m_line += '{';
  m_firstObjField.push_back(true);
}

void JsonLineWriter::EndObject() {
  Pop("EndObject");
  m_line += '}';
  if (m_firstObjField.empty()) m_line += '\n';
}

void JsonLineWriter::BeginArray() {
  m_line += '[';
  m_firstObjField.push_back(true);
}

void JsonLineWriter::EndArray() {
  Pop("EndArray");
  m_line += ']';
}

void JsonLineWriter::Key(const char *a_key, const char *a_colon) {
  Separate();
  m_line += '"';
  m_line.append(a_key);
  m_line += '"';
  m_line.append(a_colon != nullptr ? a_colon : m_colon);
}

void JsonLineWriter::String(const std::string &a_text) {
  // The values written are type names, addresses and base64: nothing to escape.
  m_line += '"';
  m_line += a_text;
  m_line += '"';
}
