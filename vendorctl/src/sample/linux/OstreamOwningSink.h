// A sink on a file stream it owns: flushed after each write, closed with
// the sink. A write that fails (a full disk) is reported on standard error
// with the file's name ("Error: Unable to write to file NAME"), each time,
// and the run that owns the file ends with a failure status.
#pragma once

#include "AbstractSink.h"

#include <cstdio>
#include <memory>
#include <ostream>
#include <string>

class OstreamOwningSink : public AbstractSink {
public:
  OstreamOwningSink(std::unique_ptr<std::ostream> a_stream, const std::string &a_name)
      : m_stream(std::move(a_stream)), m_name(a_name) {}
  bool Write(const char *a_data, size_t a_length) override {
    m_stream->write(a_data, static_cast<std::streamsize>(a_length));
    m_stream->flush();
    if (m_stream->good()) return true;
    fprintf(stderr, "Error: Unable to write to file %s\n", m_name.c_str());
    m_stream->clear();
    m_lost = true;
    return false;
  }
  bool LostWrites() const override { return m_lost; }

private:
  std::unique_ptr<std::ostream> m_stream;
  std::string m_name;
  bool m_lost = false;
};
