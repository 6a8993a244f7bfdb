// The simulated wpa_supplicant or hostapd served by a thread of a seed
// generator, and its replies to commands sent the way the control socket
// clients send them. Its interface is "lo", which every machine has; the
// sockets lie in the folder given. A daemon that cannot start or does not
// answer ends the generator with status 1.
#pragma once

#include "TvxSimCtrlDaemon.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

class TvxFuzzCtrlDaemon {
public:
  TvxFuzzCtrlDaemon(bool a_hostapd, const std::string &a_folder) : m_folder(a_folder) {
    std::string kind = a_hostapd ? "hostapd" : "wpa_supplicant";
    STvxSimCtrlConfig config;
    config.hostapd = a_hostapd;
    config.globalPath = m_folder + "/" + kind + "-global";
    config.controlDir = m_folder;
    config.interfaces = {"lo"};
    std::string error;
    if (pipe(m_stop) != 0 || !m_daemon.start(config, error)) fail(kind + ": " + error);
    m_thread = std::thread([this] { m_daemon.run(m_stop[0]); });
    m_client = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = unixAddress(m_folder + "/" + kind + "-client");
    unlink(address.sun_path);
    if (m_client < 0 || bind(m_client, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
      fail("client socket: " + std::string(strerror(errno)));
  }
  ~TvxFuzzCtrlDaemon() {
    char byte = 1;
    if (write(m_stop[1], &byte, 1) != 1) std::abort();
    m_thread.join();
    close(m_client);
    close(m_stop[0]);
    close(m_stop[1]);
  }
  TvxFuzzCtrlDaemon(const TvxFuzzCtrlDaemon &) = delete;
  TvxFuzzCtrlDaemon &operator=(const TvxFuzzCtrlDaemon &) = delete;

  // The reply of the interface socket ("lo") to a command.
  std::string reply(const std::string &a_command) {
    sockaddr_un to = unixAddress(m_folder + "/lo");
    if (sendto(m_client, a_command.data(), a_command.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) < 0)
      fail("send " + a_command + ": " + strerror(errno));
    pollfd ready = {m_client, POLLIN, 0};
    if (poll(&ready, 1, 5000) != 1) fail("no reply to " + a_command);
    std::vector<char> buffer(65536);
    ssize_t got = recv(m_client, buffer.data(), buffer.size(), 0);
    if (got < 0) fail("receive: " + std::string(strerror(errno)));
    return std::string(buffer.data(), size_t(got));
  }

  // Bytes as the daemons answer a VENDOR command's reply data: lower-case
  // hex, two digits a byte, no line end.
  static std::string hex(const std::vector<uint8_t> &a_bytes) {
    std::string text;
    char pair[3];
    for (uint8_t byte : a_bytes) {
      std::snprintf(pair, sizeof pair, "%02x", byte);
      text += pair;
    }
    return text;
  }

private:
  static sockaddr_un unixAddress(const std::string &a_path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (a_path.size() >= sizeof address.sun_path) fail("socket path too long: " + a_path);
    std::memcpy(address.sun_path, a_path.c_str(), a_path.size() + 1);
    return address;
  }
  [[noreturn]] static void fail(const std::string &a_what) {
    std::fprintf(stderr, "simulated control daemon: %s\n", a_what.c_str());
    std::exit(1);
  }

  std::string m_folder;
  TvxSimCtrlDaemon m_daemon;
  int m_stop[2] = {-1, -1};
  int m_client = -1;
  std::thread m_thread;
};
