// Indentation of the XML writer: the current run of blanks and the step by
// which each nesting level deepens it.
#pragma once

#include <cstddef>
#include <string>

class Indent {
public:
  explicit Indent(size_t a_step = 4) : m_step(a_step) {}

  const std::string &text() const { return m_text; }
  size_t step() const { return m_step; }

  // One level deeper: step-width more blanks. The text holds nothing but
  // blanks, so they are added and removed at the end, without moving the rest.
  void increase() { m_text.append(m_step, ' '); }
  // One level back: step-width blanks fewer, never more than present.
  void decrease() { m_text.resize(m_step < m_text.size() ? m_text.size() - m_step : 0); }

private:
  std::string m_text;
  size_t m_step;
};
