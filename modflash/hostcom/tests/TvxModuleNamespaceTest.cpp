// End to end: simulated module programs, the namespace helper that shows them
// at /sys/bus/usb/devices and /dev, and a probe program that uses discovery,
// the serial port and the agents at their production paths.
#include "TvxSimProcess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

using testing::HasSubstr;

namespace {

class ModuleNamespace : public testing::Test {
protected:
  void SetUp() override {
    std::string reason;
    if (!tvxModuleNamespaceAvailable(reason)) GTEST_SKIP() << reason;
    char pattern[] = "/tmp/tvx-nstest-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_root = pattern;
  }
  void TearDown() override {
    m_modules.clear();
    std::error_code ec;
    if (!m_root.empty()) std::filesystem::remove_all(m_root, ec);
  }
  void startModule(std::vector<std::string> a_args) {
    a_args.insert(a_args.end(), {"--usb-root", m_root});
    m_modules.push_back(std::make_unique<TvxSimProcess>());
    std::string error;
    ASSERT_TRUE(m_modules.back()->start(a_args, error)) << error;
  }
  STvxRunResult probe(const std::vector<std::string> &a_args, const std::vector<std::string> &a_prefix = {}) {
    std::vector<std::string> argv = a_prefix;
    argv.push_back(TVX_PROBE_PATH);
    argv.insert(argv.end(), a_args.begin(), a_args.end());
    return tvxRunInModuleNamespace(m_root, argv);
  }
  static size_t count(const std::string &a_text, const std::string &a_what) {
    size_t n = 0;
    for (size_t at = a_text.find(a_what); at != std::string::npos; at = a_text.find(a_what, at + 1)) ++n;
    return n;
  }

  std::string m_root;
  std::vector<std::unique_ptr<TvxSimProcess>> m_modules;
};

// The parent of a process, or -1 once it has gone.
pid_t parentOf(pid_t a_pid) {
  std::ifstream stat("/proc/" + std::to_string(a_pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) return -1;
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  char state;
  pid_t parent = -1;
  fields >> state >> parent;
  return parent;
}

// The pid of a running probe program started by this test program (tests
// of other programs run beside it and start probes of their own), or -1.
pid_t findProbe() {
  DIR *proc = opendir("/proc");
  pid_t found = -1;
  while (dirent *entry = proc ? readdir(proc) : nullptr) {
    char exe[4096] = {};
    std::string link = std::string("/proc/") + entry->d_name + "/exe";
    ssize_t length = readlink(link.c_str(), exe, sizeof exe - 1);
    if (length <= 0 || std::string(exe, static_cast<size_t>(length)) != TVX_PROBE_PATH) continue;
    pid_t candidate = static_cast<pid_t>(std::atoi(entry->d_name));
    pid_t ancestor = candidate;
    while (ancestor > 1 && ancestor != getpid()) ancestor = parentOf(ancestor);
    if (ancestor == getpid()) {
      found = candidate;
      break;
    }
  }
  if (proc) closedir(proc);
  return found;
}

// Waits (at most 30 s) until this program's probe has gone to sleep `a_count`
// times: each sleep follows one refused open of the busy port. A sleep is
// told from the next one by the process's count of voluntary switches,
// which each sleep raises.
void waitForProbeSleeps(size_t a_count) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  pid_t probe = -1;
  std::set<std::string> sleeps;
  while (sleeps.size() < a_count && std::chrono::steady_clock::now() < end) {
    if (probe < 0) probe = findProbe();
    std::string proc = "/proc/" + std::to_string(probe);
    std::string where;
    std::ifstream(proc + "/wchan") >> where;
    if (where == "hrtimer_nanosleep") {
      std::ifstream status(proc + "/status");
      for (std::string line; std::getline(status, line);)
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) sleeps.insert(line);
    }
    usleep(5000);
  }
}

const std::vector<std::string> TVX_WITHOUT_SYS_ADMIN = {"setpriv", "--inh-caps=-sys_admin",
                                                        "--bounding-set=-sys_admin", "--"};

TEST_F(ModuleNamespace, SeveralModulesAreListedAtTheSystemPaths) {
  startModule({"--usb-dev", "1-1", "--tty", "ttyACM0", "--product", "f001", "--serial", "A1"});
  startModule({"--mode", "umac", "--usb-dev", "1-2", "--tty", "ttyACM1", "--net", "wlan0"});
  STvxRunResult result = probe({"list"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.out, HasSubstr("DEVICE net= tty=/dev/ttyACM0 vendor=7341 product=F001 serial=A1\n"));
  EXPECT_THAT(result.out, HasSubstr("DEVICE net=wlan0 tty=/dev/ttyACM1 vendor=7341 product=F002 serial=\n"));
  EXPECT_THAT(result.out, HasSubstr("Processing USB path /sys/bus/usb/devices/1-1"));
  // Two modules: the only-device open refuses.
  EXPECT_EQ(probe({"info"}).status, 10 + 1);
}

TEST_F(ModuleNamespace, ModuleIsReachedThroughDevTtyAndCommandsAreLogged) {
  std::string flash = m_root + "/flash.bin";
  std::vector<char> content(1024 * 1024, static_cast<char>(0xFF));
  content[0x20] = 0x12;
  content[0x21] = 0x34;
  std::ofstream(flash, std::ios::binary).write(content.data(), static_cast<long>(content.size()));
  startModule({"--flash", flash, "--log", m_root + "/commands.log", "--variant", "TVX4601"});
  STvxRunResult result = probe({"read", "0x20", "2"});
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_THAT(result.out, HasSubstr("Got exclusive access to /dev/ttyACM0"));
  EXPECT_THAT(result.out, HasSubstr("Created Bootloader agent from pid F001"));
  EXPECT_THAT(result.out, HasSubstr("AGENT Bootloader size=1024"));
  EXPECT_THAT(result.out, HasSubstr("DATA 1234\n"));
  std::ifstream log(m_root + "/commands.log");
  std::string all((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all, "\nse 0\nsb 4\nsr b 0 1 9f 3\nsr b 0 4 3 00 00 20 0002\n");
}

TEST_F(ModuleNamespace, UmacModuleWithoutSysAdminConnectsAndRestoresCalibrations) {
  startModule({"--mode", "umac", "--log", m_root + "/commands.log"});
  STvxRunResult result = probe({"info"}, TVX_WITHOUT_SYS_ADMIN);
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_THAT(result.out, HasSubstr("AGENT UMAC size=1024"));
  EXPECT_THAT(result.out, HasSubstr("VARIANT ok=1 hw=1 prod=1"));
  std::ifstream log(m_root + "/commands.log");
  std::string all((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all, "\nmib q b 11-42-1-9\nmib s 11-42-1-9 0\nversion\nfli\nmib q b 12-7-1-7\n"
                 "mib s 11-42-1-9 03000000\n");
}

// The port held by another opener: without CAP_SYS_ADMIN the open is refused
// once a second; when the holder lets go the open succeeds (the module has
// cleared the exclusive flag its client left behind).
TEST_F(ModuleNamespace, BusyPortIsRetriedUntilTheHolderLetsGo) {
  startModule({"--mode", "umac"});
  int holder = open(m_modules[0]->slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(ioctl(holder, TIOCEXCL), 0);
  // Let go once the probe has been refused twice.
  std::thread release([holder] {
    waitForProbeSleeps(2);
    close(holder);
  });
  STvxRunResult result = probe({"info"}, TVX_WITHOUT_SYS_ADMIN);
  release.join();
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  size_t refusals = count(result.out, "Unable to get exclusive access to /dev/ttyACM0. The device may "
                                      "be currently in use (errno 16)");
  EXPECT_GE(refusals, 2u);
  EXPECT_LE(refusals, 5u);
}

TEST_F(ModuleNamespace, PortHeldThroughoutFailsAfterTwentyAttempts) {
  startModule({"--mode", "umac"});
  int holder = open(m_modules[0]->slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(ioctl(holder, TIOCEXCL), 0);
  STvxRunResult result = probe({"info"}, TVX_WITHOUT_SYS_ADMIN);
  close(holder);
  EXPECT_EQ(result.status, 10 + 5);
  EXPECT_EQ(count(result.out, "Unable to get exclusive access to /dev/ttyACM0"), 20u);
}

}  // namespace
