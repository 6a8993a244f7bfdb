/*
 * Implements the writer's out-of-line steps: closing objects and arrays, stopping on misuse,
 * growing the buffer and writing integers in place.
 */
#include "JsonLineWriter.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>

void JsonLineWriter::TooDeep() const {
  fprintf(stderr, "%s: JSON nested deeper than 64\n", m_source);
  abort();
}

void JsonLineWriter::Pop(const char *a_function) {
  if (m_depth == 0) {
    fprintf(stderr, "%s: %s: Assertion `m_firstObjField.size() > 0' failed.\n", m_source, a_function);
    abort();
  }
  m_firstObjField >>= 1;
  --m_depth;
}

void JsonLineWriter::Grow(size_t a_length) { m_line.resize(std::max(a_length, 2 * m_line.size())); }

void JsonLineWriter::EndObject() {
  Pop("EndObject");
  Put('}');
  if (m_depth == 0) Put('\n');
}

void JsonLineWriter::EndArray() {
  Pop("EndArray");
  Put(']');
}

void JsonLineWriter::Number(long long a_value) {
  char *at = Extend(20);
  // Reserves 20 bytes, which is enough for any long long ("-9223372036854775808"), then gives back
  // what to_chars left unused: for 42 it writes 2 bytes, so m_length drops by 18.
  m_length -= static_cast<size_t>(at + 20 - std::to_chars(at, at + 20, a_value).ptr);
}

void JsonLineWriter::Unsigned(uint64_t a_value) {
  char *at = Extend(20);
  m_length -= static_cast<size_t>(at + 20 - std::to_chars(at, at + 20, a_value).ptr);
}
