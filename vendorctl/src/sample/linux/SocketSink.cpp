/*
 * Wraps a connected socket as a sink. The constructor sets a send timeout, Write sends each buffer
 * in one call, and Connect resolves a host and port and connects to them, giving the caller a
 * socket to construct the sink with.
 */
#include "SocketSink.h"

#include <cerrno>
#include <cstdio>
#include <netdb.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <unistd.h>

SocketSink::SocketSink(int a_socket) : m_socket(a_socket) {
  timeval limit{TVX_SEND_LIMIT_S, 0};
  setsockopt(m_socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

SocketSink::~SocketSink() {
  if (m_socket >= 0) close(m_socket);
}

bool SocketSink::Write(const char *a_data, size_t a_length) {
  ssize_t sent = send(m_socket, a_data, a_length, MSG_NOSIGNAL);
  if (sent == static_cast<ssize_t>(a_length)) return true;
  // errno is read only when send failed outright; a short send reports 0.
  int error = sent < 0 ? errno : 0;
  fprintf(stderr, "Error: Socket write failed: request %zu bytes written %zd errno %d\n", a_length, sent, error);
  // Only a partial send shuts the socket down; a send that wrote nothing leaves the connection
  // open.
  if (sent > 0) Shutdown();
  return false;
}

void SocketSink::Shutdown() { shutdown(m_socket, SHUT_RDWR); }

int SocketSink::Connect(const std::string &a_host, const std::string &a_port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *addresses = nullptr;
  if (getaddrinfo(a_host.c_str(), a_port.c_str(), &hints, &addresses) != 0) {
    fprintf(stderr, "Error resolving host %s port %s\n", a_host.c_str(), a_port.c_str());
    return -1;
  }
  int connected = -1;
  // Tries each resolved address in order and stops at the first one that connects; each socket
  // that fails to connect is closed.
  for (addrinfo *a = addresses; a != nullptr && connected < 0; a = a->ai_next) {
    int s = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (s < 0) continue;
    if (connect(s, a->ai_addr, a->ai_addrlen) == 0)
      connected = s;
    else
      close(s);
  }
  freeaddrinfo(addresses);
  if (connected < 0) fprintf(stderr, "Error connecting to host %s port %s\n", a_host.c_str(), a_port.c_str());
  return connected;
}
