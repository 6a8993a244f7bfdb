// One control connection to a wpa_supplicant or hostapd control socket,
// through the daemons' own client library (wpa_ctrl): it binds a local name
// "<client folder>/wpa_ctrl_<pid>-<n>" (the run's private folder,
// TvxCtrlClientDir), sends a command and returns the first datagram that is
// not an unsolicited event ("<..." or "IFNAME=...").
//
// The daemon's path is a socket file name, or "@abstract:" and an abstract
// name; either must fit a socket address (at most 107 characters for a
// file, 106 for an abstract name, which the address holds between two NUL
// bytes), and a longer one is refused before anything is bound.
#pragma once

#include <cstddef>
#include <string>

struct wpa_ctrl;

class TvxCtrlConnection {
public:
  static constexpr size_t TVX_MAX_PATH = 107;

  TvxCtrlConnection(std::string a_path, std::string a_clientDir)
      : m_path(std::move(a_path)), m_clientDir(std::move(a_clientDir)) {}
  ~TvxCtrlConnection() { close(); }
  TvxCtrlConnection(const TvxCtrlConnection &) = delete;
  TvxCtrlConnection &operator=(const TvxCtrlConnection &) = delete;

  bool open();
  void close();
  bool isOpen() const { return m_ctrl != nullptr; }
  const std::string &path() const { return m_path; }
  const std::string &clientDir() const { return m_clientDir; }
  // The name in log lines: the path, "Global" when it is empty.
  std::string name() const { return m_path.empty() ? "Global" : m_path; }

  // Sends a_command and stores the reply, NUL-terminated, in a_reply (cut
  // to a_capacity - 1 bytes). Returns the reply's length, -2 on a time-out,
  // -1 on a socket error or without a connection. After a failure the
  // connection is opened anew on the same path.
  int request(const std::string &a_command, char *a_reply, size_t a_capacity);

private:
  std::string m_path;
  std::string m_clientDir;
  wpa_ctrl *m_ctrl = nullptr;
};
