// A sink on a connected TCP socket it owns. Each write is one send that
// never raises SIGPIPE and waits at most TVX_SEND_LIMIT_S seconds for room,
// so that a peer that stops reading cannot hold the listener; a short or
// failed send is reported on standard error ("Error: Socket write failed:
// request N bytes written M errno E", errno 11 when the time ran out) and
// the run goes on. After a short send the line on the wire is cut and the
// stream cannot be resynchronised: the connection is shut down, and later
// writes fail. Shutdown ends a send in progress; the socket is closed with
// the sink.
#pragma once

#include "AbstractSink.h"

#include <string>

class SocketSink : public AbstractSink {
public:
  explicit SocketSink(int a_socket);
  ~SocketSink() override;
  SocketSink(const SocketSink &) = delete;
  SocketSink &operator=(const SocketSink &) = delete;
  static constexpr int TVX_SEND_LIMIT_S = 5;

  bool Write(const char *a_data, size_t a_length) override;
  void Shutdown() override;

  // A socket connected to the first address of a_host and a_port that
  // answers, or -1 after the error line on standard error.
  static int Connect(const std::string &a_host, const std::string &a_port);

private:
  int m_socket;
};
