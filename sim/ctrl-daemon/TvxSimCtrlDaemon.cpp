/*
 * Simulates the control sockets of wpa_supplicant or of hostapd, as m_config.hostapd chooses: one
 * global datagram socket plus one socket per added interface under a control directory. run polls
 * the stop descriptor, the global socket and every interface socket, and rebuilds that set each
 * turn, since commands add and remove interfaces. serve reads one datagram, logs it, asks m_faults
 * for an effect, and then answers through globalCommand or interfaceCommand. VENDOR data goes to
 * m_relay, and the driver's reply comes back as hex.
 */
#include "TvxSimCtrlDaemon.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <net/if.h>
#include <poll.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr const char *TVX_ABSTRACT = "@abstract:";
// The exit status used when a fault rule makes the daemon quit.
constexpr int TVX_EXIT_FAULT = 3;

// A datagram socket bound to a path, or to an abstract name after
// "@abstract:", as the stock daemons bind them: a path of up to 107
// characters (the address's last byte is its NUL); an abstract name after
// the address's leading NUL, NUL-padded to the whole address and bound with
// the whole address's length (the daemons' client library connects so), at
// most 106 characters (the daemons cut longer ones; this refuses them).
int bindDatagram(const std::string &a_path, std::string &a_error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The whole address length is used for paths too; the zeroed tail supplies the path's
  // terminating NUL.
  const socklen_t length = sizeof address;
  const bool abstract = a_path.rfind(TVX_ABSTRACT, 0) == 0;
  const std::string name = abstract ? a_path.substr(strlen(TVX_ABSTRACT)) : a_path;
  // An abstract name gives up one byte to its leading NUL and keeps one for the trailing NUL, like
  // a path.
  const size_t most = sizeof address.sun_path - (abstract ? 2 : 1);
  if (name.empty() || name.size() > most) {
    a_error = "bad socket path '" + a_path + "'";
    return -1;
  }
  if (abstract) {
    memcpy(address.sun_path + 1, name.data(), name.size());
  } else {
    memcpy(address.sun_path, name.data(), name.size());
    // Removes a socket file left by an earlier run, which would otherwise make bind fail. Abstract
    // names are not files, so they skip this.
    unlink(name.c_str());
  }
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), length) != 0) {
    a_error = "cannot bind " + a_path + ": " + strerror(errno);
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

// Reads the hardware address with SIOCGIFHWADDR. The zeroed request and the IFNAMSIZ - 1 copy keep
// the name NUL-terminated. Any failure yields an all-zero address instead of an error, so STATUS
// still answers.
std::string macOf(const std::string &a_interface) {
  ifreq request{};
  strncpy(request.ifr_name, a_interface.c_str(), IFNAMSIZ - 1);
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  bool good = fd >= 0 && ioctl(fd, SIOCGIFHWADDR, &request) == 0;
  if (fd >= 0) close(fd);
  if (!good) return "00:00:00:00:00:00";
  const auto *mac = reinterpret_cast<const unsigned char *>(request.ifr_hwaddr.sa_data);
  char text[18];
  snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return text;
}

// Uses the same pair rule as the MIB store: an even length and two hex digits per byte, appended
// to a_bytes. sscanf with %2x reads exactly one pair.
bool fromHex(const std::string &a_text, std::vector<uint8_t> &a_bytes) {
  if (a_text.size() % 2 != 0) return false;
  for (size_t i = 0; i < a_text.size(); i += 2) {
    unsigned value = 0;
    if (!isxdigit(static_cast<unsigned char>(a_text[i])) || !isxdigit(static_cast<unsigned char>(a_text[i + 1])) ||
        sscanf(a_text.c_str() + i, "%2x", &value) != 1)
      return false;
    a_bytes.push_back(static_cast<uint8_t>(value));
  }
  return true;
}

// Keeps empty fields: "a\t\tb" gives {"a", "", "b"}, a trailing separator adds a final "", and
// empty text gives {""}. The condition start <= size is what produces that last field.
std::vector<std::string> words(const std::string &a_text, const char *a_separators) {
  std::vector<std::string> result;
  size_t start = 0;
  while (start <= a_text.size()) {
    size_t end = a_text.find_first_of(a_separators, start);
    if (end == std::string::npos) end = a_text.size();
    result.push_back(a_text.substr(start, end - start));
    start = end + 1;
  }
  return result;
}

const char *TVX_OK = "OK\n";
const char *TVX_FAIL = "FAIL\n";
const char *TVX_UNKNOWN = "UNKNOWN COMMAND\n";

}  // namespace

// removeInterface closes and unlinks each interface socket. The global socket is unlinked only
// when it is a path, since an abstract name has no file.
TvxSimCtrlDaemon::~TvxSimCtrlDaemon() {
  while (!m_interfaces.empty()) removeInterface(m_interfaces.front()->name);
  if (m_global >= 0) {
    close(m_global);
    if (m_config.globalPath.rfind(TVX_ABSTRACT, 0) != 0) unlink(m_config.globalPath.c_str());
  }
}

// Fault rules are read first, so a bad rule fails before any socket exists. The global socket is
// bound before the interfaces. Sockets bound before a later failure stay open until the
// destructor.
bool TvxSimCtrlDaemon::start(const STvxSimCtrlConfig &a_config, std::string &a_error) {
  m_config = a_config;
  for (const auto &rule : m_config.faults)
    if (!m_faults.add(rule, a_error)) return false;
  if (!m_config.logPath.empty()) {
    m_log.open(m_config.logPath, std::ios::app);
    if (!m_log) {
      a_error = "cannot open the log " + m_config.logPath;
      return false;
    }
  }
  m_global = bindDatagram(m_config.globalPath, a_error);
  if (m_global < 0) return false;
  for (const auto &name : m_config.interfaces)
    if (!addInterface(name, m_config.controlDir, a_error)) return false;
  return true;
}

bool TvxSimCtrlDaemon::addInterface(const std::string &a_name, const std::string &a_directory,
                                    std::string &a_error) {
  for (const auto &interface : m_interfaces)
    if (interface->name == a_name) {
      a_error = a_name + " is already added";
      return false;
    }
  // The interface must exist on the host.
  if (if_nametoindex(a_name.c_str()) == 0) {
    a_error = "no network interface " + a_name;
    return false;
  }
  // The directory from the command wins; when it is empty, the configured control directory is
  // used. mkdir's result is ignored: an existing directory is fine, and any real problem shows up
  // at bind.
  const std::string directory = a_directory.empty() ? m_config.controlDir : a_directory;
  mkdir(directory.c_str(), 0770);
  auto interface = std::make_unique<Interface>();
  interface->name = a_name;
  interface->path = directory + "/" + a_name;
  interface->fd = bindDatagram(interface->path, a_error);
  if (interface->fd < 0) return false;
  // hostapd interfaces start DISABLED until ENABLE arrives. The flag is read only by hostapd's
  // STATUS.
  interface->enabled = !m_config.hostapd;
  m_interfaces.push_back(std::move(interface));
  return true;
}

bool TvxSimCtrlDaemon::removeInterface(const std::string &a_name) {
  for (auto it = m_interfaces.begin(); it != m_interfaces.end(); ++it) {
    if ((*it)->name != a_name) continue;
    close((*it)->fd);
    unlink((*it)->path.c_str());
    // erase invalidates the iterator, which is why the function returns right after it.
    m_interfaces.erase(it);
    return true;
  }
  return false;
}

bool TvxSimCtrlDaemon::run(int a_stopFd) {
  for (;;) {
    // fds and names are parallel: slot 0 is the stop pipe, slot 1 the global socket, and slots
    // from 2 on the interfaces.
    std::vector<pollfd> fds{{a_stopFd, POLLIN, 0}, {m_global, POLLIN, 0}};
    std::vector<std::string> names{"", ""};
    for (const auto &interface : m_interfaces) {
      fds.push_back({interface->fd, POLLIN, 0});
      names.push_back(interface->name);
    }
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Any event on the stop pipe, a hang-up included, ends serving as a success.
    if (fds[0].revents != 0) return true;
    for (size_t i = 1; i < fds.size(); ++i) {
      if ((fds[i].revents & POLLIN) == 0) continue;
      Interface *interface = nullptr;
      // Looks the interface up by name, not by position, because a command served earlier in this
      // pass may have added or removed interfaces. For slot 1 it stays null, which means the
      // global socket.
      for (const auto &candidate : m_interfaces)
        if (i >= 2 && candidate->name == names[i]) interface = candidate.get();
      if (i >= 2 && interface == nullptr) continue;  // removed by an earlier command
      serve(fds[i].fd, interface);
    }
  }
}

void TvxSimCtrlDaemon::serve(int a_fd, Interface *a_interface) {
  char buffer[4096];
  sockaddr_un from{};
  socklen_t fromLength = sizeof from;
  // Reads at most 4095 bytes so a NUL can be appended; a longer datagram is cut. A failed receive
  // is dropped without a reply.
  ssize_t got = recvfrom(a_fd, buffer, sizeof buffer - 1, 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
  if (got < 0) return;
  buffer[got] = '\0';
  const std::string command(buffer);  // up to the first NUL, as the daemons read it
  const std::string socketName = a_interface == nullptr ? "global" : a_interface->name;
  log(socketName, command);
  // Effects apply in this order: exit, delay, silence, and then the reply, which is a forced text,
  // a refusal, or the normal answer.
  STvxSimCtrlEffect effect = m_faults.decide(socketName, command);
  // _exit quits at once without destructors, so the socket files are not unlinked.
  if (effect.exit) _exit(TVX_EXIT_FAULT);
  // The delay blocks the whole loop, so every socket waits.
  if (effect.delayMs != 0) std::this_thread::sleep_for(std::chrono::milliseconds(effect.delayMs));
  if (effect.silent) return;
  std::string reply;
  if (effect.reply) reply = *effect.reply;
  else if (effect.refuse) reply = TVX_FAIL;
  else if (a_interface == nullptr) reply = globalCommand(command);
  else reply = interfaceCommand(*a_interface, command);
  // Inserts "0" before any trailing line ends: "OK\n" becomes "OK0\n", a hex answer "abcd" becomes
  // "abcd0", and an empty answer becomes "0".
  if (effect.odd) {
    size_t end = reply.find_last_not_of('\n');
    reply.insert(end == std::string::npos ? 0 : end + 1, "0");
  }
  auto send = [&](const std::string &a_text) {
    sendto(a_fd, a_text.data(), a_text.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&from), fromLength);
  };
  // Two unsolicited event messages reach the same client before its reply.
  if (m_config.events) {
    send("<3>CTRL-EVENT-SCAN-STARTED ");
    send("IFNAME=" + socketName + " <3>CTRL-EVENT-SCAN-RESULTS ");
  }
  send(reply);
}

std::string TvxSimCtrlDaemon::globalCommand(const std::string &a_command) {
  if (a_command == "PING") return "PONG\n";
  if (a_command == "INTERFACES") {
    std::string list;
    for (const auto &interface : m_interfaces) list += interface->name + "\n";
    return list;
  }
  std::string error;
  const std::string addWord = m_config.hostapd ? "ADD " : "INTERFACE_ADD ";
  const std::string removeWord = m_config.hostapd ? "REMOVE " : "INTERFACE_REMOVE ";
  if (a_command.rfind(addWord, 0) == 0) {
    // wpa_supplicant: ifname TAB confname TAB driver TAB ctrl_interface ...;
    // hostapd: ifname SPACE ctrl_interface.
    auto fields = words(a_command.substr(addWord.size()), m_config.hostapd ? " " : "\t");
    // Example: "INTERFACE_ADD wlan0\t\tnl80211\t/run/x" gives fields {"wlan0", "", "nl80211",
    // "/run/x"}, so the directory is "/run/x". A missing field leaves it empty, and addInterface
    // then uses the configured directory.
    std::string directory = fields.size() > (m_config.hostapd ? 1u : 3u) ? fields[m_config.hostapd ? 1 : 3] : "";
    // For wpa_supplicant an empty driver field is accepted; any driver other than nl80211 fails.
    if (!m_config.hostapd && fields.size() > 2 && !fields[2].empty() && fields[2] != "nl80211") return TVX_FAIL;
    return addInterface(fields[0], directory, error) ? TVX_OK : TVX_FAIL;
  }
  // The rest of the command is taken as the name exactly as written.
  if (a_command.rfind(removeWord, 0) == 0)
    return removeInterface(a_command.substr(removeWord.size())) ? TVX_OK : TVX_FAIL;
  // hostapd's global socket refuses what it does not know.
  return m_config.hostapd ? TVX_FAIL : TVX_UNKNOWN;
}

std::string TvxSimCtrlDaemon::interfaceCommand(Interface &a_interface, const std::string &a_command) {
  if (a_command == "PING") return "PONG\n";
  if (a_command == "STATUS") return status(a_interface);
  if (a_command.rfind("VENDOR ", 0) == 0) return vendor(a_interface, a_command.substr(7));
  if (a_command.rfind("SET ", 0) == 0) {
    // The key runs from "SET " to the next space, and the value is everything after it, spaces
    // included. "SET ssid" with no value fails.
    size_t blank = a_command.find(' ', 4);
    if (blank == std::string::npos) return TVX_FAIL;
    a_interface.settings[a_command.substr(4, blank - 4)] = a_command.substr(blank + 1);
    return TVX_OK;
  }
  // wpa_supplicant answers these with UNKNOWN COMMAND.
  if (m_config.hostapd && (a_command == "ENABLE" || a_command == "DISABLE")) {
    a_interface.enabled = a_command == "ENABLE";
    return TVX_OK;
  }
  return TVX_UNKNOWN;
}

std::string TvxSimCtrlDaemon::status(const Interface &a_interface) {
  const std::string mac = macOf(a_interface.name);
  std::ostringstream out;
  if (m_config.hostapd) {
    // Returns the stored SET value, or the default, so "SET channel 5" changes the channel line
    // that STATUS reports.
    auto setting = [&a_interface](const char *a_key, const char *a_default) {
      auto found = a_interface.settings.find(a_key);
      return found == a_interface.settings.end() ? std::string(a_default) : found->second;
    };
    out << "state=" << (a_interface.enabled ? "ENABLED" : "DISABLED") << "\n"
        << "phy=phy0\nfreq=58320\nchannel=" << setting("channel", "2") << "\n"
        << "bss[0]=" << a_interface.name << "\nbssid[0]=" << mac << "\nssid[0]=" << setting("ssid", "") << "\n"
        << "num_sta[0]=0\n";
  } else {
    // Every line here is fixed except address, which comes from the host interface.
    out << "wpa_state=DISCONNECTED\np2p_device_address=02:00:00:00:00:01\naddress=" << mac << "\n"
        << "uuid=6b2a7f3e-0000-5000-8000-000000000001\n";
  }
  return out.str();
}

// "VENDOR <vendor id> <sub-command> [<hex data>] [nested=0|1]", read as the
// stock daemons read it: the vendor id in hex ("0x" optional) followed by a
// blank; the sub-command in decimal; after a blank, the data up to the next
// space, whose last digit is ignored when their count is odd; "nested="
// anywhere. The data goes to the driver marked as nested attributes unless
// "nested=0" says otherwise (the daemons leave it plain only for a few
// sub-commands of vendor 0x001374, which this simulator does not know). The
// answer is the reply's data in lower-case hex without a line end (empty
// when the driver answered no data), or "FAIL\n".
std::string TvxSimCtrlDaemon::vendor(const Interface &a_interface, const std::string &a_arguments) {
  const char *text = a_arguments.c_str();
  char *position = nullptr;
  // strtoul in base 16 accepts an optional "0x". Example: "0x12 3 abc nested=0" gives vendor 0x12,
  // sub-command 3, digits "abc" cut to "ab", data {0xab}, and plain (not nested).
  const auto vendorId = static_cast<uint32_t>(strtoul(text, &position, 16));
  if (!isblank(static_cast<unsigned char>(*position))) return TVX_FAIL;
  const auto subcommand = static_cast<uint32_t>(strtoul(position, &position, 10));
  std::string digits;
  if (*position != '\0') {
    // With nothing after the sub-command, digits stay empty and the driver gets no data.
    if (!isblank(static_cast<unsigned char>(*position++))) return TVX_FAIL;
    digits.assign(position, strcspn(position, " "));
  }
  std::vector<uint8_t> data, reply;
  if (!fromHex(digits.substr(0, digits.size() / 2 * 2), data)) return TVX_FAIL;
  const char *nestedWord = strstr(text, "nested=");
  // strstr searches the whole argument text. atoi reads a non-number after "nested=" as 0, so
  // "nested=x" also sends plain data.
  const bool nested = nestedWord == nullptr || atoi(nestedWord + strlen("nested=")) != 0;
  std::string error;
  // A nonzero result from the relay is logged with its message and answered with FAIL.
  if (m_relay.send(a_interface.name, vendorId, subcommand, data, nested, reply, error) != 0) {
    log(a_interface.name, "driver: " + error);
    return TVX_FAIL;
  }
  std::string hex;
  char pair[3];
  for (uint8_t byte : reply) {
    snprintf(pair, sizeof pair, "%02x", byte);
    hex += pair;
  }
  return hex;
}

void TvxSimCtrlDaemon::log(const std::string &a_socket, const std::string &a_command) {
  // Logging happens only when a log path was configured.
  if (!m_log.is_open()) return;
  std::string printable;
  for (unsigned char c : a_command) {
    // Bytes outside printable ASCII are written as \xHH, so a command with a line end stays on one
    // log line. std::endl flushes each entry.
    if (c >= 0x20 && c < 0x7F) {
      printable += static_cast<char>(c);
    } else {
      char escaped[5];
      snprintf(escaped, sizeof escaped, "\\x%02X", c);
      printable += escaped;
    }
  }
  m_log << a_socket << " " << printable << std::endl;
}
