// A sink on standard output, which it does not own: each write goes through
// VendorCtlWrite, flushed at once while listening and held back in blocks
// during a replay (VendorCtlOutput.h). A failed write stops the run as every
// failed write to standard output does.
#pragma once

#include "AbstractSink.h"
#include "VendorCtlOutput.h"

class OstreamReferenceSink : public AbstractSink {
public:
  bool Write(const char *a_data, size_t a_length) override { return VendorCtlWrite(a_data, a_length); }
};
