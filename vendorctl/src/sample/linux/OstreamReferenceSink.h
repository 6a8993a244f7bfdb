// A sink on a stream it does not own (standard output); flushed after each
// write so that lines leave at once.
#pragma once

#include "AbstractSink.h"

#include <ostream>

class OstreamReferenceSink : public AbstractSink {
public:
  explicit OstreamReferenceSink(std::ostream &a_stream) : m_stream(a_stream) {}
  bool Write(const char *a_data, size_t a_length) override {
    m_stream.write(a_data, static_cast<std::streamsize>(a_length));
    m_stream.flush();
    return m_stream.good();
  }

private:
  std::ostream &m_stream;
};
