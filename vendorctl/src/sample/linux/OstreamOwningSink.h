// A sink on a file stream it owns: flushed after each write, closed with
// the sink.
#pragma once

#include "AbstractSink.h"

#include <memory>
#include <ostream>

class OstreamOwningSink : public AbstractSink {
public:
  explicit OstreamOwningSink(std::unique_ptr<std::ostream> a_stream) : m_stream(std::move(a_stream)) {}
  bool Write(const char *a_data, size_t a_length) override {
    m_stream->write(a_data, static_cast<std::streamsize>(a_length));
    m_stream->flush();
    return m_stream->good();
  }

private:
  std::unique_ptr<std::ostream> m_stream;
};
