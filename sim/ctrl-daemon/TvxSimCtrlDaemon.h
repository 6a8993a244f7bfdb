// The simulated wpa_supplicant or hostapd: the control sockets a module's
// host serves, as a program reaches them.
//
// The global socket answers "PING", "INTERFACES" (one name per line),
// wpa_supplicant's "INTERFACE_ADD <ifname>\t<conf>\t<driver>\t<ctrl dir>..."
// and "INTERFACE_REMOVE <ifname>", hostapd's "ADD <ifname> <ctrl dir>" and
// "REMOVE <ifname>". Each interface gets its own socket <ctrl dir>/<ifname>
// answering "PING", "STATUS" (wpa_supplicant: "address=<mac>" among other
// lines; hostapd: "bssid[0]=<mac>"), "SET <key> <value>", "ENABLE" and
// "DISABLE" (hostapd), and "VENDOR <vendor id hex> <sub-command> [<hex>]",
// which goes to the radio driver; its reply data comes back as the stock
// daemons give it: lower-case hex without a line end, empty when there is
// none. Failures answer "FAIL", unknown commands "UNKNOWN COMMAND" (on
// hostapd's global socket "FAIL"). A command ends at its first NUL byte.
#pragma once

#include "TvxSimCtrlFaults.h"
#include "TvxSimVendorRelay.h"

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct STvxSimCtrlConfig {
  bool hostapd = false;
  std::string globalPath;
  std::string controlDir;                // the default interfaces' socket directory
  std::vector<std::string> interfaces;   // known from start-up
  std::vector<std::string> faults;
  std::string logPath;
  bool events = false;                   // unsolicited events before every answer
};

class TvxSimCtrlDaemon {
public:
  TvxSimCtrlDaemon() = default;
  ~TvxSimCtrlDaemon();
  TvxSimCtrlDaemon(const TvxSimCtrlDaemon &) = delete;
  TvxSimCtrlDaemon &operator=(const TvxSimCtrlDaemon &) = delete;

  bool start(const STvxSimCtrlConfig &a_config, std::string &a_error);
  // Serves until a_stopFd becomes readable: true. An "exit" fault ends the
  // process from inside.
  bool run(int a_stopFd);

private:
  struct Interface {
    std::string name;
    std::string path;
    int fd = -1;
    bool enabled = false;
    std::map<std::string, std::string> settings;
  };

  bool addInterface(const std::string &a_name, const std::string &a_directory, std::string &a_error);
  bool removeInterface(const std::string &a_name);
  void serve(int a_fd, Interface *a_interface);
  std::string globalCommand(const std::string &a_command);
  std::string interfaceCommand(Interface &a_interface, const std::string &a_command);
  std::string status(const Interface &a_interface);
  std::string vendor(const Interface &a_interface, const std::string &a_arguments);
  void log(const std::string &a_socket, const std::string &a_command);

  STvxSimCtrlConfig m_config;
  TvxSimCtrlFaults m_faults;
  TvxSimVendorRelay m_relay;
  std::ofstream m_log;
  int m_global = -1;
  std::vector<std::unique_ptr<Interface>> m_interfaces;
};
