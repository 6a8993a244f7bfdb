// A sink on a stream it does not own (standard output); flushed after each
// write so that lines leave at once. A failed write stops the run as every
// failed write to standard output does (VendorCtlOutput.h).
#pragma once

#include "AbstractSink.h"
#include "VendorCtlOutput.h"

#include <cerrno>
#include <ostream>

class OstreamReferenceSink : public AbstractSink {
public:
  explicit OstreamReferenceSink(std::ostream &a_stream) : m_stream(a_stream) {}
  bool Write(const char *a_data, size_t a_length) override {
    errno = 0;
    m_stream.write(a_data, static_cast<std::streamsize>(a_length));
    m_stream.flush();
    if (m_stream.good()) return true;
    VendorCtlOutputFailed(errno);
    return false;
  }

private:
  std::ostream &m_stream;
};
