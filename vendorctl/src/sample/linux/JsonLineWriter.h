// Builds one JSON object per line for the JSON listeners, in a buffer kept
// from line to line. A stack of
// first-field flags, one per open object or array, places the separators:
// before each field or element the top flag is tested; if set it is cleared,
// otherwise the separator is written. Closing the outermost object ends the
// line with a newline; closing with nothing open is a programming error that
// stops the program, naming the listener's source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

class JsonLineWriter {
public:
  // a_separator between fields and elements, a_colon after each key.
  JsonLineWriter(const char *a_source, std::string_view a_separator, std::string_view a_colon)
      : m_source(a_source), m_separator(a_separator), m_colon(a_colon), m_line(256) {}

  void BeginObject() {
    Put('{');
    Push();
  }
  void EndObject();
  void BeginArray() {
    Put('[');
    Push();
  }
  void EndArray();
  // The next field's key (a_colon overrides the writer's colon).
  void Key(std::string_view a_key) { Key(a_key, m_colon); }
  void Key(std::string_view a_key, std::string_view a_colon) {
    Separate();
    char *at = Extend(a_key.size() + 2 + a_colon.size());
    *at++ = '"';
    memcpy(at, a_key.data(), a_key.size());
    at += a_key.size();
    *at++ = '"';
    memcpy(at, a_colon.data(), a_colon.size());
  }
  // The next element of an array.
  void Element() { Separate(); }
  void Number(long long a_value);
  void Unsigned(uint64_t a_value);
  void Raw(std::string_view a_text) { memcpy(Extend(a_text.size()), a_text.data(), a_text.size()); }
  void String(std::string_view a_text) {
    // The values written are type names, addresses and base64: nothing to escape.
    Put('"');
    Raw(a_text);
    Put('"');
  }
  // a_length more bytes at the end of the line, for the caller to fill.
  char *Extend(size_t a_length) {
    if (m_length + a_length > m_line.size()) Grow(m_length + a_length);
    char *at = m_line.data() + m_length;
    m_length += a_length;
    return at;
  }
  // The finished line; Clear starts the next one in the same buffer.
  std::string_view Finished() const { return {m_line.data(), m_length}; }
  void Clear() { m_length = 0; }

private:
  void Put(char a_char) { *Extend(1) = a_char; }
  void Separate() {
    if (m_depth == 0) return;
    if (m_firstObjField & 1)
      m_firstObjField &= ~uint64_t{1};
    else
      Raw(m_separator);
  }
  void Push() {
    if (m_depth == 64) TooDeep();
    m_firstObjField = m_firstObjField << 1 | 1;
    ++m_depth;
  }
  [[noreturn]] void TooDeep() const;
  void Pop(const char *a_function);
  void Grow(size_t a_length);

  const char *m_source;
  std::string_view m_separator;
  std::string_view m_colon;
  // The first-field flags of the open objects and arrays, the innermost in
  // bit 0 (a line nests far less than 64 deep).
  uint64_t m_firstObjField = 0;
  unsigned m_depth = 0;
  std::vector<char> m_line;
  size_t m_length = 0;
};
