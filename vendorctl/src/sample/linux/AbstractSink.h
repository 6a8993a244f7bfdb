// Where the JSON listeners and the file writer put their output: standard
// output, a file or a TCP connection. Write answers true when all was written;
// LostWrites says whether any write of the run failed; Shutdown, called from
// another thread at the end of the run, makes a write in progress return.
#pragma once

#include <cstddef>

class AbstractSink {
public:
  virtual ~AbstractSink() = default;
  virtual bool Write(const char *a_data, size_t a_length) = 0;
  virtual bool LostWrites() const { return false; }
  virtual void Shutdown() {}
};
