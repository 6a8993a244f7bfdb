// Output of the XML writer: elements append their lines to one buffer, which
// goes to the stream in pieces of about TVX_XML_WRITE_PIECE bytes. A document
// of any size thus costs one stream write per piece and a bounded buffer.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>

class TvxXmlWriter {
public:
  static constexpr size_t TVX_XML_WRITE_PIECE = 64 * 1024;

  explicit TvxXmlWriter(std::ostream &a_out) : m_out(a_out) {}
  TvxXmlWriter(const TvxXmlWriter &) = delete;
  TvxXmlWriter &operator=(const TvxXmlWriter &) = delete;

  // The buffer that lines are appended to.
  std::string &text() { return m_text; }
  // Called after an element: hands the buffer over once it holds a piece.
  void elementEnded() {
    if (m_text.size() >= TVX_XML_WRITE_PIECE) flush();
  }
  // Hands everything buffered to the stream; the writer's owner calls it last.
  void flush() {
    m_out.write(m_text.data(), static_cast<std::streamsize>(m_text.size()));
    m_text.clear();
  }

private:
  std::ostream &m_out;
  std::string m_text;
};
