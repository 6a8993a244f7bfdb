// One control connection to a wpa_supplicant or hostapd control socket,
// through the daemons' own client library (wpa_ctrl): it binds a local name
// "/tmp/wpa_ctrl_<pid>-<n>", sends a command and returns the first datagram
// that is not an unsolicited event ("<..." or "IFNAME=...").
#pragma once

#include <cstddef>
#include <string>

struct wpa_ctrl;

class TvxCtrlConnection {
public:
  explicit TvxCtrlConnection(std::string a_path) : m_path(std::move(a_path)) {}
  ~TvxCtrlConnection() { close(); }
  TvxCtrlConnection(const TvxCtrlConnection &) = delete;
  TvxCtrlConnection &operator=(const TvxCtrlConnection &) = delete;

  bool open();
  void close();
  bool isOpen() const { return m_ctrl != nullptr; }
  const std::string &path() const { return m_path; }
  // The name in log lines: the path, "Global" when it is empty.
  std::string name() const { return m_path.empty() ? "Global" : m_path; }

  // Sends a_command and stores the reply, NUL-terminated, in a_reply (cut
  // to a_capacity - 1 bytes). Returns the reply's length, -2 on a time-out,
  // -1 on a socket error or without a connection. After a failure the
  // connection is opened anew on the same path.
  int request(const std::string &a_command, char *a_reply, size_t a_capacity);

private:
  std::string m_path;
  wpa_ctrl *m_ctrl = nullptr;
};
