// The host communication library end to end: the built modflash (and, for
// the Direct solution that its command line does not offer, the probe
// program) against a simulated module that starts without its serial port,
// the simulated driver and the simulated wpa_supplicant or hostapd. The whole
// test program runs again in new mount, network and PID namespaces (root):
// a veth interface "wlan0" stands for the module's network interface, tmpfs
// lies over /run and /tmp, and sysfs shows the namespace's interfaces.
#include "TvxCtrlClientDir.h"
#include "TvxCtrlConnection.h"
#include "TvxCtrlDaemonProcess.h"
#include "TvxDriverSimProcess.h"
#include "TvxLog.h"
#include "TvxModuleFixture.h"
#include "TvxNl80211Command.h"
#include "TvxSimProcess.h"
#include "namespace_prep.h"
#include "namespaces.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

const char INSIDE_VARIABLE[] = "TVX_HOSTCOM_E2E_INSIDE";
const char MAC[] = "02:11:22:33:44:55";
std::string g_problem;  // why the namespaces are not ready

struct NamespaceEntry {
  NamespaceEntry() { rerun_in_namespaces(INSIDE_VARIABLE, &g_problem); }
} g_entry;

const std::vector<ns_step> NAMESPACE = {
    {ns_step::tmpfs, "/run", "mode=1777"},
    {ns_step::tmpfs, "/tmp", "mode=1777"},
    {ns_step::shell, std::string("ip link add wlan0 address ") + MAC + " type veth peer name wlan0p", ""},
    {ns_step::shell, "ip link add wlan9 type veth peer name wlan9p", ""},
    {ns_step::sysfs, "/sys", ""},
};

std::vector<std::string> lines(const std::string &a_text) {
  std::vector<std::string> result;
  std::istringstream in(a_text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

bool has(const std::vector<std::string> &a_lines, const std::string &a_line) {
  return std::find(a_lines.begin(), a_lines.end(), a_line) != a_lines.end();
}

// The log lines of a run without their time stamp and tags: "[time][INF]-[
// modflash] text" -> "text".
std::vector<std::string> logTexts(const std::string &a_out) {
  std::vector<std::string> texts;
  for (const std::string &line : lines(a_out)) {
    const size_t end = line.find("] ", line.find("]-["));
    if (line.rfind("[", 0) == 0 && end != std::string::npos) texts.push_back(line.substr(end + 2));
  }
  return texts;
}

std::string readFile(const std::string &a_path, size_t a_offset = 0, size_t a_count = std::string::npos) {
  std::ifstream in(a_path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  return a_offset >= all.size() ? "" : all.substr(a_offset, a_count);
}

const std::string SET_CDC_ON = "wlan0 VENDOR 02a5c3 127 0E00000000000000617f010101";
const std::string QUERY_CDC = "wlan0 VENDOR 02a5c3 127 1800000000000000617f0101";
const std::string RESET = "wlan0 VENDOR 02a5c3 127 1D0000000000000000";

class TvxHostComE2eTest : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(ns_prepare_inside(INSIDE_VARIABLE, NAMESPACE, &g_problem)) << g_problem;
    char pattern[] = "/tmp/tvx-hostcom-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
    m_usb = m_dir + "/usb";
    m_fx = m_dir + "/fx";
    std::filesystem::create_directories(m_fx);
    std::string error;
    ASSERT_TRUE(tvxWriteModuleFixture(m_fx, 4096, error)) << error;
    startSimulators();
  }
  // The module in network mode and the driver, which brings the module's
  // serial port up at a reset with the CDC control MIB at 1 (a_late: some
  // seconds after the reset).
  void startSimulators(std::vector<std::string> a_moduleFaults = {}, const std::string &a_late = "",
                       const std::string &a_also = "") {
    std::vector<std::string> module{"--mode", "umac", "--usb-root", m_usb, "--net", "wlan0", "--cdc-off", "--flash",
                                    m_dir + "/flash.bin", "--log", m_dir + "/module.log"};
    for (const auto &fault : a_moduleFaults) module.insert(module.end(), {"--fault", fault});
    std::string error;
    ASSERT_TRUE(m_module.start(module, error)) << error;
    std::string raise = "kill -USR1 " + std::to_string(m_module.pid());
    if (!a_late.empty()) raise = "(sleep " + a_late + "; " + raise + ") &";
    if (!a_also.empty()) raise += "; " + a_also;
    ASSERT_TRUE(m_driver.start({"wlan0", "wlan9"}, {"--on-cdc-reset", raise, "--log", m_dir + "/driver.log"}, error))
        << error;
  }
  void restartSimulators(std::vector<std::string> a_moduleFaults, const std::string &a_late = "",
                         const std::string &a_also = "") {
    m_daemon.stop();
    m_driver.stop();
    m_module.stop();
    std::filesystem::remove_all(m_usb);
    startSimulators(std::move(a_moduleFaults), a_late, a_also);
  }
  // The driver's CDC control MIB, as hex.
  std::string cdcMib() {
    const std::string answer = m_driver.control("mib 61-7f-1-1");
    const size_t value = answer.find("value=");
    return value == std::string::npos ? answer : answer.substr(value + 6, 2);
  }
  // What a run left in /tmp of the control sockets' client names.
  static std::vector<std::string> clientLeftovers() {
    std::vector<std::string> found;
    for (const auto &entry : std::filesystem::directory_iterator("/tmp")) {
      const std::string name = entry.path().filename();
      if (name.rfind("wpa_ctrl_", 0) == 0 || name.rfind("modflash-ctrl-", 0) == 0) found.push_back(name);
    }
    return found;
  }
  void TearDown() override {
    m_daemon.stop();
    m_driver.stop();
    m_module.stop();
    std::filesystem::remove_all(m_dir);
  }

  void startDaemon(const std::string &a_kind, std::vector<std::string> a_extra = {}) {
    a_extra.insert(a_extra.end(), {"--driver", m_driver.socketPath(), "--events"});
    std::filesystem::remove(m_dir + "/daemon.log");  // each daemon's commands alone
    std::string error;
    ASSERT_TRUE(m_daemon.start(a_kind, m_dir + "/daemon.log", a_extra, error)) << error;
  }
  STvxRunResult modflash(std::vector<std::string> a_args) {
    a_args.insert(a_args.begin(), {TVX_MODFLASH_PATH, "-g", "3"});
    return tvxRunInModuleNamespace(m_usb, a_args);
  }
  STvxRunResult probe(const std::string &a_kind, const std::string &a_global, std::vector<std::string> a_args,
                      const std::string &a_interface = "wlan0") {
    a_args.insert(a_args.begin(), {TVX_HOSTCOM_PROBE_PATH, a_kind, a_global, a_interface});
    return tvxRunInModuleNamespace(m_usb, a_args);
  }
  bool serialShown() const {
    return std::filesystem::exists(m_usb + "/bus/usb/devices/1-1/1-1:1.0/tty/ttyACM0");
  }
  std::vector<std::string> moduleCommands() const { return lines(readFile(m_dir + "/module.log")); }

  std::string m_dir, m_usb, m_fx;
  TvxSimProcess m_module;
  TvxDriverSimProcess m_driver;
  TvxCtrlDaemonProcess m_daemon;
};

// wpa_supplicant that does not know the interface yet: it is added, the CDC
// MIB set, read back and the module reset through it; the module appears
// with its serial port and is flashed; the session's final reset turns CDC
// off again and the interface is removed from the daemon.
TEST_F(TvxHostComE2eTest, SupplicantSwitchesCdcOnAndTheSerialPortIsFlashed) {
  startDaemon("wpa_supplicant");
  ASSERT_FALSE(serialShown());
  STvxRunResult r = modflash({"-w", "sta:/var/run/wpa_supplicant-global", "-c", m_fx + "/config.bin"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto texts = logTexts(r.out);
  for (const char *text : {"Suitable solution determined as Managed-Supplicant", "Global is connected!",
                           "Global is connected!", "    Added wlan0", "Adding TvxIface wlan0 nl80211",
                           "wlan0 Connected!", "Got MAC address 02:11:22:33:44:55 for wlan0",
                           "Interfaces correlated and decorated", "Matched wlan0", "Interface is already added",
                           "Check CDC set 1 done", "Issued reset on wlan0", "CDC ON applied",
                           "Matched CDC enabled device /dev/ttyACM0 from net name wlan0",
                           "Reset manual CDC activation", "Final reset for wlan0", "Issuing reset to opened port",
                           "Removing TvxIface wlan0", "Global is disconnected"})
    EXPECT_TRUE(has(texts, text)) << text << "\n" << r.out;
  const std::vector<std::string> expected{
      "global PING",
      "global INTERFACES",
      "global INTERFACE_ADD wlan0\\x09\\x09nl80211\\x09/var/run/wpa_supplicant",
      "wlan0 STATUS",
      SET_CDC_ON,
      QUERY_CDC,
      RESET,
      "global INTERFACE_REMOVE wlan0"};
  EXPECT_EQ(m_daemon.log(), expected);
  const std::string config = readFile(m_fx + "/config.bin");
  EXPECT_EQ(readFile(m_dir + "/flash.bin", 0xE0000, config.size()), config);
  EXPECT_EQ(moduleCommands().back(), "reset");
  EXPECT_FALSE(serialShown());  // CDC off again after the final reset
}

// hostapd that already drives the interface: no ADD, no REMOVE, no AP set-up.
TEST_F(TvxHostComE2eTest, HostapdWithTheInterfaceKnownSwitchesCdcOn) {
  startDaemon("hostapd", {"--global", "/run/hostapd-global", "--iface", "wlan0"});
  STvxRunResult r = modflash({"-w", "ap:/run/hostapd-global", "-nq"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto texts = logTexts(r.out);
  for (const char *text : {"Suitable solution determined as Managed-Hostapd", "    Added Hostapd interface wlan0",
                           "      Interface wlan0 *is* added", "    wlan0 available out of the box",
                           "Got MAC address 02:11:22:33:44:55 for wlan0", "CDC ON applied"})
    EXPECT_TRUE(has(texts, text)) << text << "\n" << r.out;
  const std::vector<std::string> expected{"global PING", "global INTERFACES", "wlan0 STATUS", SET_CDC_ON, QUERY_CDC,
                                          RESET};
  EXPECT_EQ(m_daemon.log(), expected);
  EXPECT_NE(r.out.find("MOTP available:"), std::string::npos);
}

// Failures on the way to CDC mode: the run stops before the serial port is
// touched, exit status 3, and no reset reaches the module when the CDC MIB
// was not confirmed. The CDC control MIB is never left at 01 (the next reset
// by anyone would switch CDC mode on), and no client socket name stays in
// /tmp.
TEST_F(TvxHostComE2eTest, FailuresBeforeCdcModeEndTheConnect) {
  struct Case {
    const char *name;
    const char *kind;            // daemon to start ("" none)
    std::vector<std::string> faults;
    const char *managed;         // -w
    std::vector<std::string> wantTexts;
    bool resetSent;
  };
  const Case cases[] = {
      {"hostapd refuses the channel", "hostapd", {"refuse:cmd=SET channel 1"}, "ap:/var/run/hostapd-global",
       {"Failed AP setup command SET channel 1. AP not enabled.",
        "AP preparation failed at command 2 of 3. Unable to enable AP", "Removing TvxIface wlan0",
        "Unable to add the interface for decoration", "Unable to populate Talvex interfaces."},
       false},
      {"odd-length MIB reply", "wpa_supplicant", {"odd:prefix=VENDOR 02a5c3 127 18"},
       "sta:/var/run/wpa_supplicant-global",
       {"Supplicant MIB request response truncated input length 1 (dropped 1)",
        "Failed to query CDC control MIB ON", "CDC control MIB set back to OFF",
        "Unable to activate CDC mode for wlan0"},
       false},
      {"read-back mismatch", "wpa_supplicant", {"reply:prefix=VENDOR 02a5c3 127 18,text=00"},
       "sta:/var/run/wpa_supplicant-global",
       {"Check CDC set 0 done", "CDC set mismatch 1 vs 0", "CDC control MIB set back to OFF",
        "Unable to activate CDC mode for wlan0"},
       false},
      {"read-back of a daemon without VENDOR", "wpa_supplicant",
       {"reply:prefix=VENDOR 02a5c3 127 18,text=UNKNOWN COMMAND\n"}, "sta:/var/run/wpa_supplicant-global",
       {"MIB request 617f0101 refused: UNKNOWN COMMAND", "Failed to query CDC control MIB ON",
        "CDC control MIB set back to OFF"},
       false},
      {"reset refused", "wpa_supplicant", {"refuse:prefix=VENDOR 02a5c3 127 1D"}, "sta:/var/run/wpa_supplicant-global",
       {"Check CDC set 1 done", "Reset failed on wlan0", "CDC control MIB set back to OFF",
        "Unable to activate CDC mode for wlan0"},
       false},
      {"set refused", "wpa_supplicant", {"refuse:prefix=VENDOR 02a5c3 127 0E"}, "sta:/var/run/wpa_supplicant-global",
       {"Failed to issue MIB set command: VENDOR 02a5c3 127 0E00000000000000617f010101",
        "Failed to set the CDC control MIB ON"},
       false},
      {"no daemon", "", {}, "sta:/var/run/wpa_supplicant-global",
       {"Unable to find process matching name wpa_supplicant", "Host setup is not correct. Check required services",
        "Unable to initialize new device access solution", "Unable to get command interface for wlan0"},
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> extra;
    for (const auto &fault : c.faults) extra.insert(extra.end(), {"--fault", fault});
    if (*c.kind != '\0') startDaemon(c.kind, extra);
    m_driver.control("log-clear");
    STvxRunResult r = modflash({"-w", c.managed, "-nq"});
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_NE(r.err.find("ERROR: Unable to connect to device"), std::string::npos) << r.err;
    const auto texts = logTexts(r.out);
    for (const auto &text : c.wantTexts) EXPECT_TRUE(has(texts, text)) << text << "\n" << r.out;
    const auto driverLog = m_driver.log("VENDOR");
    EXPECT_EQ(std::any_of(driverLog.begin(), driverLog.end(),
                          [](const std::string &a_line) { return a_line.find("cmd=29") != std::string::npos; }),
              c.resetSent);
    EXPECT_FALSE(serialShown());
    EXPECT_TRUE(moduleCommands().empty());
    EXPECT_EQ(cdcMib(), "00");
    EXPECT_EQ(clientLeftovers(), std::vector<std::string>{});
    m_daemon.stop();
  }
}

// A daemon that ends while a command waits for its answer and is started
// again (with the interface in its configuration): the request times out,
// the connection is made again to the new daemon, and through it the CDC
// control MIB, set to 01 before, goes back to 00. The run fails.
TEST_F(TvxHostComE2eTest, DaemonThatRestartsMidSession) {
  startDaemon("wpa_supplicant", {"--fault", "exit:prefix=VENDOR 02a5c3 127 18"});
  STvxRunResult r;
  std::thread run([&] { r = modflash({"-w", "sta:/var/run/wpa_supplicant-global", "-nq"}); });
  const bool asked = tvxWaitUntil([this] { return has(m_daemon.log(), QUERY_CDC); });
  if (asked) {
    EXPECT_EQ(m_daemon.wait(), 3);
    startDaemon("wpa_supplicant", {"--iface", "wlan0"});
  }
  run.join();
  ASSERT_TRUE(asked) << r.out;
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  const auto texts = logTexts(r.out);
  EXPECT_TRUE(has(texts, "wpa_ctrl_request rc -2 on /var/run/wpa_supplicant/wlan0")) << r.out;
  EXPECT_TRUE(has(texts, "Re-established connection to server...")) << r.out;
  EXPECT_TRUE(has(texts, "Failed to query CDC control MIB ON")) << r.out;
  EXPECT_TRUE(has(texts, "CDC control MIB set back to OFF")) << r.out;
  EXPECT_TRUE(has(m_daemon.log(), "wlan0 VENDOR 02a5c3 127 0E00000000000000617f010100"));
  EXPECT_EQ(cdcMib(), "00");
  EXPECT_FALSE(serialShown());
  EXPECT_EQ(clientLeftovers(), std::vector<std::string>{});
}

// CDC switched on, and then the serial port comes later than the module
// usually takes (6 s): the run waits for it and succeeds.
TEST_F(TvxHostComE2eTest, SerialPortThatAppearsLate) {
  restartSimulators({}, "6");
  startDaemon("wpa_supplicant");
  STvxRunResult r = modflash({"-w", "sta:/var/run/wpa_supplicant-global", "-nq"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(has(logTexts(r.out), "Matched CDC enabled device /dev/ttyACM0 from net name wlan0")) << r.out;
  EXPECT_NE(r.out.find("MOTP available:"), std::string::npos);
}

// CDC switched on, the serial port there, but its agent never answers the
// greeting: the final reset cannot go through the port, so CDC mode is
// switched off through the daemon (set to 00, read back, reset), and the
// interface added for the run is removed.
TEST_F(TvxHostComE2eTest, SerialPortThatNeverGreetsIsSwitchedOffThroughTheDaemon) {
  restartSimulators({"error:cmd=,count=0"});
  startDaemon("wpa_supplicant");
  STvxRunResult r = modflash({"-w", "sta:/var/run/wpa_supplicant-global", "-nq"});
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  const auto texts = logTexts(r.out);
  for (const char *text : {"CDC ON applied", "Failed to re-open serial. Cannot send reset",
                           "Switch CDC mode off through the host for wlan0", "Check CDC set 0 done", "CDC OFF applied"})
    EXPECT_TRUE(has(texts, text)) << text << "\n" << r.out;
  const auto log = m_daemon.log();
  const std::vector<std::string> tail{"wlan0 VENDOR 02a5c3 127 0E00000000000000617f010100", QUERY_CDC, RESET,
                                      "global INTERFACE_REMOVE wlan0"};
  ASSERT_GE(log.size(), tail.size());
  EXPECT_EQ(std::vector<std::string>(log.end() - static_cast<long>(tail.size()), log.end()), tail);
  EXPECT_EQ(cdcMib(), "00");
  EXPECT_EQ(clientLeftovers(), std::vector<std::string>{});
}

// An interrupt at the reset that switches CDC mode on (the driver sends it
// while it resets the module): the assist stops before it uses the serial
// port, switches CDC mode off again through the daemon, and the interface
// added for the run goes again; nothing of the client sockets stays. An
// interrupt while the daemon is slow to answer (STATUS, as the interface is
// added): the answer is awaited, then the assist stops before CDC mode is
// touched, and the interface goes again.
TEST_F(TvxHostComE2eTest, InterruptsUndoTheCdcSwitch) {
  const std::string pidFile = m_dir + "/probe.pid";
  restartSimulators({}, "", "kill -INT $(cat " + pidFile + ")");
  startDaemon("wpa_supplicant");
  STvxRunResult r = probe("0", "/var/run/wpa_supplicant-global", {"activate", pidFile});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(has(lines(r.out), "activate failed")) << r.out;
  EXPECT_TRUE(has(lines(r.out), "release ok")) << r.out;
  const auto texts = logTexts(r.out);
  for (const char *text : {"CDC ON applied", "Interrupted while waiting for the serial port of wlan0",
                           "Switch CDC mode off through the host for wlan0", "CDC OFF applied"})
    EXPECT_TRUE(has(texts, text)) << text << "\n" << r.out;
  const auto log = m_daemon.log();
  const std::vector<std::string> tail{"wlan0 VENDOR 02a5c3 127 0E00000000000000617f010100", QUERY_CDC, RESET,
                                      "global INTERFACE_REMOVE wlan0"};
  ASSERT_GE(log.size(), tail.size());
  EXPECT_EQ(std::vector<std::string>(log.end() - static_cast<long>(tail.size()), log.end()), tail);
  EXPECT_EQ(cdcMib(), "00");
  EXPECT_EQ(clientLeftovers(), std::vector<std::string>{});

  m_daemon.stop();
  std::filesystem::remove(pidFile);
  startDaemon("wpa_supplicant", {"--fault", "delay:ms=1000,cmd=STATUS"});
  std::thread run([&] { r = probe("0", "/var/run/wpa_supplicant-global", {"activate", pidFile}); });
  const bool asked = tvxWaitUntil([&] { return has(m_daemon.log(), "wlan0 STATUS"); });
  int pid = 0;
  std::ifstream(pidFile) >> pid;
  if (asked && pid > 0) kill(pid, SIGINT);
  run.join();
  ASSERT_TRUE(asked && pid > 0);
  EXPECT_TRUE(has(lines(r.out), "activate failed")) << r.out;
  EXPECT_TRUE(has(lines(r.out), "release ok")) << r.out;
  EXPECT_TRUE(has(logTexts(r.out), "Interrupted before CDC mode was switched on for wlan0")) << r.out;
  EXPECT_FALSE(has(m_daemon.log(), SET_CDC_ON));
  EXPECT_EQ(m_daemon.log().back(), "global INTERFACE_REMOVE wlan0");
  EXPECT_EQ(clientLeftovers(), std::vector<std::string>{});
}

// The client names of the control sockets lie in a folder of the run's own
// (mode 0700): "wpa_ctrl_<pid>-<n>" directories that another user made in
// /tmp for the coming process ids do not stop a run, and nothing of the run
// stays in /tmp. A control path that does not fit a socket address (108
// characters) is refused by name before anything is bound.
TEST_F(TvxHostComE2eTest, ClientSocketsLieInAPrivateFolder) {
  startDaemon("wpa_supplicant", {"--fault", "delay:ms=1000,cmd=STATUS"});
  int lastPid = 0;
  std::ifstream("/proc/sys/kernel/ns_last_pid") >> lastPid;
  ASSERT_GT(lastPid, 0);
  std::vector<std::string> traps;
  for (int pid = lastPid + 1; pid <= lastPid + 400; ++pid)
    for (int n = 1; n <= 3; ++n) traps.push_back("/tmp/wpa_ctrl_" + std::to_string(pid) + "-" + std::to_string(n));
  for (const auto &trap : traps) ASSERT_TRUE(std::filesystem::create_directory(trap)) << trap;
  STvxRunResult r;
  std::thread run([&] { r = modflash({"-w", "sta:/var/run/wpa_supplicant-global", "-nq"}); });
  std::filesystem::path folder;
  const bool seen = tvxWaitUntil([&folder] {
    for (const auto &entry : std::filesystem::directory_iterator("/tmp"))
      if (entry.path().filename().string().rfind("modflash-ctrl-", 0) == 0) folder = entry.path();
    return !folder.empty();
  });
  struct stat info {};
  const bool stated = seen && stat(folder.c_str(), &info) == 0;
  run.join();
  EXPECT_TRUE(seen);
  EXPECT_TRUE(stated && (info.st_mode & 07777) == 0700) << std::oct << info.st_mode;
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  for (const auto &trap : traps) std::filesystem::remove(trap);
  EXPECT_EQ(clientLeftovers(), std::vector<std::string>{});

  // An abstract name lies between the address's leading NUL and a closing
  // one: 106 characters at most.
  const struct {
    std::string path;
    const char *says;
  } tooLong[] = {{"/run/" + std::string(103, 'p'), " is 108 characters long: at most 107 fit a socket address"},
                 {"@abstract:" + std::string(107, 'p'), " is 107 characters long: at most 106 fit a socket address"}};
  for (const auto &c : tooLong) {
    r = modflash({"-w", "sta:" + c.path, "-nq"});
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_TRUE(has(logTexts(r.out), "Control socket path " + c.path + c.says)) << r.out;
    EXPECT_EQ(clientLeftovers(), std::vector<std::string>{});
  }
}

// The simulated daemon binds its global socket as the stock ones do: a path
// of 107 characters (the most a socket address holds) and an abstract name,
// bound padded to the whole address as the daemons' client library reaches
// it.
TEST_F(TvxHostComE2eTest, SimulatedDaemonBindsControlPathsAsTheStockOnes) {
  for (const std::string &global : {"/run/" + std::string(102, 'g'), std::string("@abstract:tvx-global")}) {
    SCOPED_TRACE(global);
    startDaemon("wpa_supplicant", {"--global", global});
    STvxRunResult r = modflash({"-w", "sta:" + global, "-nq"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(logTexts(r.out), "Global is connected!")) << r.out;
    m_daemon.stop();
  }
}

// The Direct solution: a value larger than the caller's buffer is a failed
// query ("truncated"), as on the managed path, never an empty value.
TEST_F(TvxHostComE2eTest, DirectQueryOfAValueLargerThanTheBufferFails) {
  ASSERT_NE(m_driver.control("mib 12-10-1-2=a1b2c3").find("OK"), std::string::npos);
  ASSERT_NE(m_driver.control("fault size:bytes=300,cmd=24").find("OK"), std::string::npos);
  STvxRunResult r = probe("2", "", {"query", "12-10-1-2"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(has(lines(r.out), "query failed")) << r.out;
  EXPECT_TRUE(has(logTexts(r.out), "MIB request response truncated input length 256 (dropped 300)")) << r.out;
}

// hostapd refuses to remove the interface (and the access point) that the
// run added: the run fails and says so, although its action succeeded.
TEST_F(TvxHostComE2eTest, RefusedRemovalOfTheAddedInterfaceFailsTheRun) {
  startDaemon("hostapd", {"--fault", "refuse:cmd=REMOVE wlan0"});
  STvxRunResult r = modflash({"-w", "ap:/var/run/hostapd-global", "-nq"});
  EXPECT_EQ(r.status, 4) << r.out << r.err;
  EXPECT_NE(r.err.find("ERROR: The interface added to the wireless daemon for this run could not be removed"),
            std::string::npos)
      << r.err;
  const auto texts = logTexts(r.out);
  EXPECT_TRUE(has(texts, "Unable to remove interface wlan0")) << r.out;
  EXPECT_EQ(m_daemon.log().back(), "global REMOVE wlan0");
  EXPECT_EQ(r.out.find("[0] SUCCESS"), std::string::npos) << r.out;
}

// The command texts of the three solutions for a query, a set and a reset,
// a slow answer included: the daemons pass the same vendor data to the
// driver as the Direct solution sends itself.
TEST_F(TvxHostComE2eTest, QuerySetAndResetThroughEverySolution) {
  struct Case {
    const char *kind;
    const char *daemon;
    const char *global;
  };
  const Case cases[] = {{"0", "wpa_supplicant", "/var/run/wpa_supplicant-global"},
                        {"1", "hostapd", "/var/run/hostapd-global"},
                        {"2", "", ""}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.kind);
    if (*c.daemon != '\0') startDaemon(c.daemon, {"--fault", "delay:ms=1500,prefix=VENDOR 02a5c3 127 0E"});
    m_driver.control("log-clear");
    ASSERT_NE(m_driver.control("mib 12-10-1-2=a1b2c3").find("OK"), std::string::npos);
    ASSERT_NE(m_driver.control("mib 18-2-1-f=0000").find("OK"), std::string::npos);
    STvxRunResult r = probe(c.kind, c.global, {"query", "12-10-1-2", "set", "18-2-1-f", "010F", "query", "18-2-1-f",
                                               "reset", "query", "18-2-1-f"});
    ASSERT_EQ(r.status, 1) << r.out << r.err;  // the MIBs defined here are gone after the reset
    const auto out = lines(r.out);
    EXPECT_TRUE(has(out, "query a1b2c3")) << r.out;
    EXPECT_TRUE(has(out, "set ok"));
    EXPECT_TRUE(has(out, "query 010f"));
    EXPECT_TRUE(has(out, "reset ok"));
    EXPECT_TRUE(has(out, "query failed"));
    const std::vector<std::string> vendor = m_driver.log("VENDOR");
    ASSERT_EQ(vendor.size(), 5u);
    EXPECT_NE(vendor[0].find("cmd=24 data=180000000000000012100102"), std::string::npos) << vendor[0];
    EXPECT_NE(vendor[1].find("cmd=14 data=0E000000000000001802010F010F"), std::string::npos) << vendor[1];
    EXPECT_NE(vendor[3].find("cmd=29 data=1D0000000000000000"), std::string::npos) << vendor[3];
    if (std::string(c.daemon) == "hostapd") {  // the interface was unknown: added as an access point
      const auto log = m_daemon.log();
      const std::vector<std::string> setUp{"global ADD wlan0 /var/run/hostapd", "wlan0 SET ssid talvex-host-com-config",
                                           "wlan0 SET channel 1", "wlan0 SET hw_mode ad", "wlan0 ENABLE",
                                           "wlan0 STATUS"};
      ASSERT_GE(log.size(), 2 + setUp.size());
      EXPECT_EQ(std::vector<std::string>(log.begin() + 2, log.begin() + 2 + static_cast<long>(setUp.size())), setUp);
      EXPECT_EQ(log.back(), "global REMOVE wlan0");
    }
    if (*c.daemon != '\0') {
      const auto log = m_daemon.log();
      EXPECT_TRUE(has(log, "wlan0 VENDOR 02a5c3 127 180000000000000012100102"));
      EXPECT_TRUE(has(log, "wlan0 VENDOR 02a5c3 127 0E000000000000001802010f010f"));
      m_daemon.stop();
    }
  }
  // Direct switches CDC on as the daemons do: the module re-enumerates.
  ASSERT_FALSE(serialShown());
  STvxRunResult r = probe("2", "", {"cdc", "on"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(has(logTexts(r.out), "CDC ON applied")) << r.out;
  EXPECT_TRUE(tvxWaitUntil([this] { return serialShown(); }));
}

// The simulated daemons answer VENDOR as the stock ones do (the virtual
// machine test compares them on mac80211_hwsim): the driver's reply data as
// hex without a line end, nothing at all for a command that answers no
// data, "FAIL" and a line end when the driver refuses.
TEST_F(TvxHostComE2eTest, SimulatedDaemonsAnswerVendorCommandsAsTheStockOnes) {
  struct Case {
    const char *command;
    std::string answer;
  };
  const Case cases[] = {
      {"VENDOR 02a5c3 127 0E000000000000001802010f010f", ""},
      {"VENDOR 02a5c3 127 1800000000000000" "1802010f", "010f"},
      {"VENDOR 0x02a5c3 127 1800000000000000" "1802010f nested=0", "010f"},
      {"VENDOR 02a5c3 127 1800000000000000" "99999999", "FAIL\n"},
      {"VENDOR 02a5c3 126 1800000000000000" "1802010f", "FAIL\n"},
      {"VENDOR 02a5c3 127 1D0000000000000000", ""},
  };
  for (const char *kind : {"wpa_supplicant", "hostapd"}) {
    SCOPED_TRACE(kind);
    ASSERT_NE(m_driver.control("mib 18-2-1-f=0000").find("OK"), std::string::npos);  // the reset clears it
    const std::string directory = std::string("/var/run/") + kind;
    startDaemon(kind, {"--iface", "wlan0"});
    TvxCtrlClientDir clientDir;
    TvxCtrlConnection connection(directory + "/wlan0", clientDir.path());
    ASSERT_TRUE(connection.open());
    for (const Case &c : cases) {
      SCOPED_TRACE(c.command);
      char reply[64];
      const int length = connection.request(c.command, reply, sizeof reply);
      ASSERT_GE(length, 0);
      EXPECT_EQ(std::string(reply, static_cast<size_t>(length)), c.answer);
    }
    connection.close();
    m_daemon.stop();
  }
}

// A reset that the driver refuses is a failure of the Direct solution: the
// reset and the CDC switch that ends with it both say so, and CDC is not
// reported as applied.
TEST_F(TvxHostComE2eTest, DirectResetRefusedByTheDriverFails) {
  m_driver.control("fault error:cmd=29,code=5");
  STvxRunResult r = probe("2", "", {"reset"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(has(lines(r.out), "reset failed")) << r.out;
  EXPECT_TRUE(has(logTexts(r.out), "Failed to issue reset.")) << r.out;

  r = probe("2", "", {"cdc", "on"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(has(lines(r.out), "cdc failed")) << r.out;
  const auto texts = logTexts(r.out);
  EXPECT_TRUE(has(texts, "Check CDC set 1 done")) << r.out;
  EXPECT_TRUE(has(texts, "Failed to issue reset.")) << r.out;
  EXPECT_FALSE(has(texts, "CDC ON applied")) << r.out;
  EXPECT_FALSE(serialShown());
}

// The catalogue holds the interface of every module on USB: a second module
// without a network interface makes the host unusable; a device whose MAC
// no catalogued interface has is not matched.
TEST_F(TvxHostComE2eTest, CatalogueFailures) {
  startDaemon("wpa_supplicant");
  STvxRunResult r = probe("0", "/var/run/wpa_supplicant-global", {"reset"}, "wlan9");
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_TRUE(has(logTexts(r.out), "No managed interface has the MAC address " +
                                       readFile("/sys/class/net/wlan9/address").substr(0, 17) + " of device wlan9"))
      << r.out;
  TvxSimProcess second;
  std::string error;
  ASSERT_TRUE(second.start({"--mode", "bootloader", "--usb-root", m_usb, "--usb-dev", "1-2", "--tty", "ttyACM1"},
                           error))
      << error;
  r = probe("0", "/var/run/wpa_supplicant-global", {"reset"});
  EXPECT_EQ(r.status, 2) << r.out;
  const auto texts = logTexts(r.out);
  EXPECT_TRUE(has(texts, "Unable to find network for usbdevice /sys/bus/usb/devices/1-2")) << r.out;
  EXPECT_TRUE(has(texts, "Unable to populate Talvex interfaces.")) << r.out;
}

// Direct on an interface that does not exist: the handle is never made and
// no command interface is handed out.
TEST_F(TvxHostComE2eTest, DirectOnAMissingInterface) {
  STvxRunResult r = probe("2", "", {"reset"}, "tvx-none");
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_TRUE(has(logTexts(r.out), "Unable to look up interface tvx-none")) << r.out;
  EXPECT_TRUE(has(lines(r.out), "no command interface"));
}

// The same in process: the command made on a missing interface has no
// handle, and every operation says so and fails.
TEST_F(TvxHostComE2eTest, Nl80211CommandWithoutInterfaceRefusesEveryOperation) {
  const std::string logFile = m_dir + "/nl80211.log";
  ASSERT_TRUE(TvxLog::getInstance().open(logFile, false));
  testing::internal::CaptureStdout();
  TvxNl80211Command command("tvx-none");
  const std::string construction = testing::internal::GetCapturedStdout();
  EXPECT_EQ(construction, "");  // the log file has it
  EXPECT_FALSE(command.opened());
  const uint8_t value = 1;
  uint8_t buffer[4];
  uint32_t size = sizeof buffer;
  EXPECT_FALSE(command.setMib(TvxCompositeCommand::TVX_CDC_MIB, &value, 1));
  EXPECT_FALSE(command.queryMib(TvxCompositeCommand::TVX_CDC_MIB, buffer, size));
  EXPECT_FALSE(command.reset());
  EXPECT_FALSE(command.setCdcMode(true));
  TvxLog::releaseInstance();
  size_t refusals = 0;
  const auto texts = logTexts(readFile(logFile));
  EXPECT_TRUE(has(texts, "Unable to look up interface tvx-none"));
  for (const std::string &text : texts) refusals += text == "Cannot set MIB when interface not opened";
  EXPECT_EQ(refusals, 4u);  // set, query, reset, and the CDC switch's set
  EXPECT_TRUE(m_driver.log("VENDOR").empty());
}

}  // namespace
