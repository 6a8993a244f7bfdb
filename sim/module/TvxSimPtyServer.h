// The simulated module's USB serial port: a pseudo-terminal whose slave side
// is the port the tool opens. The server keeps a slave descriptor of its own
// (so the master never reads EIO between clients), reads command lines from
// the master, lets the protocol answer and writes the answer and ">".
//
// A client takes the port with TIOCEXCL. On a real port the flag goes with
// the last close; here the server's own descriptor keeps the tty alive, so
// the server watches the slave node's opens and closes (inotify) and clears
// the flag with TIOCNXCL when the last client has gone.
#pragma once

#include "TvxSimFaults.h"
#include "TvxSimProtocol.h"

#include <cstdio>
#include <string>

class TvxSimPtyServer {
public:
  static constexpr size_t TVX_MAX_COMMAND = 4096;

  TvxSimPtyServer(TvxSimProtocol &a_protocol, TvxSimFaults &a_faults)
      : m_protocol(a_protocol), m_faults(a_faults) {}
  ~TvxSimPtyServer();
  TvxSimPtyServer(const TvxSimPtyServer &) = delete;
  TvxSimPtyServer &operator=(const TvxSimPtyServer &) = delete;

  bool open(std::string &a_error);
  // Every received command, one escaped line each, flushed per line.
  bool openCommandLog(const std::string &a_path, std::string &a_error);
  const std::string &slavePath() const { return m_slavePath; }
  // Serves until a_stopFd becomes readable; false on an I/O failure.
  bool run(int a_stopFd);

private:
  bool readInput(int a_stopFd);
  bool handleCommand(const std::string &a_command, int a_stopFd);
  bool writeAll(const std::string &a_data, int a_stopFd);
  bool waitStop(int a_stopFd, unsigned a_ms);
  void watchClients();
  void drainClientEvents();
  int countClients() const;
  void logCommand(const std::string &a_command);

  TvxSimProtocol &m_protocol;
  TvxSimFaults &m_faults;
  int m_master = -1;
  int m_slave = -1;
  int m_inotify = -1;
  std::string m_slavePath;
  std::string m_line;
  bool m_overlong = false;
  FILE *m_log = nullptr;
};
