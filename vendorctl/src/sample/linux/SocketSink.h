// A sink on a connected TCP socket it owns. Each write is one send that
// never raises SIGPIPE; a short or failed send is reported on standard error
// ("Error: Socket write failed: request N bytes written M errno E") and the
// run goes on. The socket is closed with the sink.
#pragma once

#include "AbstractSink.h"

#include <string>

class SocketSink : public AbstractSink {
public:
  explicit SocketSink(int a_socket) : m_socket(a_socket) {}
  ~SocketSink() override;
  SocketSink(const SocketSink &) = delete;
  SocketSink &operator=(const SocketSink &) = delete;
  bool Write(const char *a_data, size_t a_length) override;

  // A socket connected to the first address of a_host and a_port that
  // answers, or -1 after the error line on standard error.
  static int Connect(const std::string &a_host, const std::string &a_port);

private:
  int m_socket;
};
