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

  // One level deeper: step-width blanks at the start.
  void increase() { m_text.insert(0, m_step, ' '); }
  // One level back: removes step-width characters, never more than present.
  void decrease() { m_text.erase(0, m_step < m_text.size() ? m_step : m_text.size()); }

private:
  std::string m_text;
  size_t m_step;
};
