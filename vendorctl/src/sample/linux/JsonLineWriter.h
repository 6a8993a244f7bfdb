// Builds one JSON object per line for the JSON listeners. A stack of
// first-field flags, one per open object or array, places the separators:
// before each field or element the top flag is tested; if set it is cleared,
// otherwise the separator is written. Closing the outermost object ends the
// line with a newline; closing with nothing open is a programming error that
// stops the program, naming the listener's source.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class JsonLineWriter {
public:
  // a_separator between fields and elements, a_colon after each key.
  JsonLineWriter(const char *a_source, const char *a_separator, const char *a_colon)
      : m_source(a_source), m_separator(a_separator), m_colon(a_colon) {}

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  // The next field's key (a_colon overrides the writer's colon).
  void Key(const char *a_key, const char *a_colon = nullptr);
  // The next element of an array.
  void Element() { Separate(); }
  void Number(long long a_value) { m_line += std::to_string(a_value); }
  void Raw(const std::string &a_text) { m_line += a_text; }
  void String(const std::string &a_text);
  // The open text that the caller appends to directly (a string's body).
  std::string &Line() { return m_line; }
  bool Complete() const { return m_firstObjField.empty() && !m_line.empty(); }
  // The finished line; Clear starts the next one in the same buffer.
  const std::string &Finished() const { return m_line; }
  void Clear() { m_line.clear(); }

private:
  void Separate();
  void Pop(const char *a_function);

  const char *m_source;
  const char *m_separator;
  const char *m_colon;
  std::vector<bool> m_firstObjField;
  std::string m_line;
};
