/*
 * Runs the driver simulator as a child process for tests. start makes a private temporary
 * directory and passes the socket paths and interface names on the command line. It then requires
 * the child's reported line to name the nl80211 socket, connects the control socket and exports
 * TVX_NL80211_SIM. control, log and counter each send one text request over that single connection
 * and parse the reply's lines. stop closes the connection before stopping the child, and the
 * destructor also removes the sockets and the directory.
 */
#include "TvxDriverSimProcess.h"
#include "TvxSimDriverControl.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

bool tvxDriverSimEnterNetns(const std::string &a_name, std::string &a_error) {
  if (geteuid() != 0) {
    a_error = "needs root for a network namespace";
    return false;
  }
  if (unshare(CLONE_NEWNET) != 0) {
    a_error = std::string("unshare(CLONE_NEWNET): ") + strerror(errno);
    return false;
  }
  // The ip child inherits the new namespace, so the pair exists only there: "wlan0" gives wlan0
  // and wlan0p.
  std::string command = "ip link add " + a_name + " type veth peer name " + a_name + "p";
  if (system(command.c_str()) != 0) {
    a_error = "'" + command + "' failed";
    return false;
  }
  return true;
}

bool tvxWaitUntil(const std::function<bool()> &a_done, std::chrono::milliseconds a_limit) {
  auto end = std::chrono::steady_clock::now() + a_limit;
  while (!a_done()) {
    // The deadline is checked only after a_done failed, so a_done is tried at least once even with
    // a zero limit, and a condition that holds is never reported as a timeout.
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::string TvxDriverSimProcess::simulatorPath() {
  const char *path = getenv("TVX_DRIVER_SIM");
  // With the variable unset, the path falls back to the build's compile-time directory.
  return path != nullptr ? path : TVX_DRIVER_SIM_BINARY_DIR "/tvx_driver_sim";
}

TvxDriverSimProcess::~TvxDriverSimProcess() {
  stop();
  // The directory is empty only when start never got past mkdtemp, so nothing is removed then.
  if (!m_directory.empty()) {
    unlink(m_socket.c_str());
    unlink(m_controlPath.c_str());
    rmdir(m_directory.c_str());
  }
}

bool TvxDriverSimProcess::start(const std::vector<std::string> &a_interfaces,
                                const std::vector<std::string> &a_extra, std::string &a_error) {
  char directory[] = "/tmp/tvx-driver-sim-XXXXXX";
  if (mkdtemp(directory) == nullptr) {
    a_error = std::string("mkdtemp: ") + strerror(errno);
    return false;
  }
  chmod(directory, 0755);  // reachable by programs run as another user
  m_directory = directory;
  m_socket = m_directory + "/nl80211.sock";
  m_controlPath = m_directory + "/control.sock";
  std::vector<std::string> args{simulatorPath(), "--socket", m_socket, "--control", m_controlPath};
  for (const auto &name : a_interfaces) args.insert(args.end(), {"--iface", name});
  args.insert(args.end(), a_extra.begin(), a_extra.end());
  std::string line;
  if (!m_child.start(args, 20000, line, a_error)) return false;
  // The child must report exactly the socket path given to it; anything else means it serves
  // somewhere else.
  if (line != m_socket) {
    // stop() runs while the message is built, so the child is stopped and its exit status lands in
    // the error text.
    a_error = "the driver simulator serves " + line + ", not " + m_socket + " (exit " + std::to_string(stop()) + ")";
    return false;
  }
  m_control = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The zeroed address plus the size-minus-one bound keeps sun_path terminated; a longer path
  // would be cut short.
  strncpy(address.sun_path, m_controlPath.c_str(), sizeof address.sun_path - 1);
  if (connect(m_control, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    a_error = "cannot reach the control socket: " + std::string(strerror(errno));
    return false;
  }
  // Set only after both sockets answered, so programs started later by this process find a working
  // simulator.
  setenv("TVX_NL80211_SIM", m_socket.c_str(), 1);
  return true;
}

int TvxDriverSimProcess::stop() {
  if (m_control >= 0) close(m_control);
  m_control = -1;
  return m_child.stop();
}

std::string TvxDriverSimProcess::control(const std::string &a_request) {
  return TvxSimDriverControl::ask(m_control, a_request);
}

std::vector<std::string> TvxDriverSimProcess::log(const std::string &a_prefix) {
  std::vector<std::string> lines;
  std::istringstream in(control("log"));
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(a_prefix, 0) == 0) lines.push_back(line);
  // The final OK or ERR line is dropped only if it also matched the prefix: with the default
  // "VENDOR" it never does, but with "" it does and is removed here.
  if (!lines.empty() && (lines.back() == "OK" || lines.back().rfind("ERR", 0) == 0)) lines.pop_back();
  return lines;
}

long TvxDriverSimProcess::counter(const std::string &a_name) {
  std::istringstream in(control("stats"));
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(a_name + "=", 0) == 0) return std::stol(line.substr(a_name.size() + 1));
  return -1;
}
