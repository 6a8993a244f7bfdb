// `logctl` against running utilbox processes: `launchd` in a mount
// namespace of its own (its log on a pseudo-terminal), and plain targets for
// the listings and refusals.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fnmatch.h>
#include <fstream>
#include <sys/stat.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "monitor_env.h"
#include "namespace_prep.h"

namespace {

constexpr int RECORD = 24;

// The context table of this build, as `utilbox` reports it.
struct table_info {
  unsigned long first = 0;
  unsigned long count = 0;
  std::vector<std::string> names;
};

table_info read_table_info(void) {
  table_info info;
  child_result out = run_program(utilbox(), {"utilbox", "--log4c-info"});
  unsigned long end = 0;
  EXPECT_EQ(std::sscanf(out.out.c_str(), "%lx, %lx, %lu", &info.first, &end, &info.count), 3) << out.out;
  info.names = lines_of(run_program(utilbox(), {"utilbox", "--log4c-dump"}).out);
  EXPECT_EQ(info.names.size(), info.count);
  return info;
}

// The level of every record of `pid`'s table; the word after each level must
// stay zero.
std::vector<int32_t> levels_of(pid_t pid, const table_info &info) {
  std::vector<int32_t> levels;
  int fd = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<unsigned char> table(info.count * RECORD);
  EXPECT_EQ(pread(fd, table.data(), table.size(), (off_t)info.first), (ssize_t)table.size());
  close(fd);
  for (unsigned long i = 0; i < info.count; i++) {
    int32_t level;
    uint32_t zero;
    std::memcpy(&level, &table[i * RECORD + 16], 4);
    std::memcpy(&zero, &table[i * RECORD + 20], 4);
    EXPECT_EQ(zero, 0u) << info.names[i];
    levels.push_back(level);
  }
  return levels;
}

std::vector<int32_t> all_of(const table_info &info, int32_t level) {
  return std::vector<int32_t>(info.count, level);
}

std::string process_state(pid_t pid) {
  for (const std::string &line : lines_of(read_text("/proc/" + std::to_string(pid) + "/status")))
    if (line.rfind("State:", 0) == 0) return line;
  return "";
}

// `launchd` with its standard error on a pseudo-terminal (a terminal keeps
// its log on standard error), in a mount namespace with tmpfs over "/tmp"
// and "/run" so that it touches nothing of this machine.
class launchd_target {
 public:
  launchd_target() {
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    grantpt(m_master);
    unlockpt(m_master);
    int slave = open(ptsname(m_master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw;
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    std::string binary = utilbox();
    m_pid = fork();
    if (m_pid == 0) {
      setsid();
      dup2(slave, STDOUT_FILENO);
      dup2(slave, STDERR_FILENO);
      int null = open("/dev/null", O_RDONLY);
      dup2(null, STDIN_FILENO);
      unsetenv("LOG4CONF");
      std::string problem = "cannot unshare the mount namespace";
      if (unshare(CLONE_NEWNS) != 0 ||
          !ns_prepare({{ns_step::tmpfs, "/tmp", "mode=0755"}, {ns_step::tmpfs, "/run", "mode=0755"}}, &problem)) {
        std::fprintf(stderr, "launchd_target: %s\n", problem.c_str());
        _exit(99);
      }
      execl(binary.c_str(), "launchd", nullptr);
      _exit(127);
    }
    close(slave);
    m_reader = std::thread([this] { read_loop(); });
  }
  ~launchd_target() {
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_stop = true;
    m_reader.join();
    close(m_master);
  }
  pid_t pid(void) const { return m_pid; }
  std::string trigger_socket(void) const {
    return "/proc/" + std::to_string(m_pid) + "/root/run/launchd.evtrig.sock";
  }
  // Ready once its trigger socket and its watched folders are there (on a
  // loaded machine the folders may come a moment after the socket).
  bool wait_ready(void) {
    const std::string periodic = "/proc/" + std::to_string(m_pid) + "/root/tmp/launchd/periodic";
    for (int64_t end = now_ms() + 20000;
         access(trigger_socket().c_str(), F_OK) != 0 || access(periodic.c_str(), F_OK) != 0; poll(nullptr, 0, 5))
      if (now_ms() > end) return false;
    return true;
  }
  void send_event(const std::string &text) {
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", trigger_socket().c_str());
    EXPECT_EQ(sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr *>(&address), sizeof(address)),
              (ssize_t)text.size());
    close(fd);
  }
  std::string log(void) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_log;
  }
  // Waits until `text` follows the `count`th `anchor` in the log.
  bool wait_log_after(const std::string &anchor, int count, const std::string &text) {
    int64_t end = now_ms() + 20000;
    for (;;) {
      std::string all = log();
      size_t at = std::string::npos;
      for (int i = 0; i < count; i++) {
        at = all.find(anchor, at == std::string::npos ? 0 : at + anchor.size());
        if (at == std::string::npos) break;
      }
      if (at != std::string::npos && all.find(text, at) != std::string::npos) return true;
      if (now_ms() > end) return false;
      poll(nullptr, 0, 5);
    }
  }
  bool wait_log(const std::string &text, int count) {
    int64_t end = now_ms() + 20000;
    while (count_of(log(), text) < count)
      if (now_ms() > end) return false;
      else poll(nullptr, 0, 5);
    return true;
  }

 private:
  void read_loop(void) {
    char buf[4096];
    while (!m_stop) {
      pollfd p = {m_master, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      ssize_t got = read(m_master, buf, sizeof(buf));
      if (got <= 0) continue;
      std::lock_guard<std::mutex> lock(m_mutex);
      m_log.append(buf, (size_t)got);
    }
  }
  pid_t m_pid = -1;
  int m_master = -1;
  bool m_stop = false;
  std::thread m_reader;
  std::mutex m_mutex;
  std::string m_log;
};

child_result logctl(const std::vector<std::string> &args, const std::function<void()> &prepare = {}) {
  std::vector<std::string> argv = {"logctl"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(utilbox(), argv, prepare);
}

TEST(LogctlTest, PatternsSetLevelsInOrderAndTheTargetLogsAccordingly) {
  table_info info = read_table_info();
  ASSERT_EQ(info.count, 52u);
  launchd_target launchd;
  ASSERT_TRUE(launchd.wait_ready()) << launchd.log();
  ASSERT_EQ(levels_of(launchd.pid(), info), all_of(info, 8));

  child_result result = logctl({"-p", std::to_string(launchd.pid()), "*=trace", "lldp-server*=off",
                                "launchd.feed=off"});
  ASSERT_TRUE(result.exited(0)) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  std::vector<int32_t> expected;
  for (const std::string &name : info.names)
    expected.push_back(fnmatch("lldp-server*", name.c_str(), 0) == 0 || name == "launchd.feed" ? 8 : 2);
  EXPECT_EQ(levels_of(launchd.pid(), info), expected);
  EXPECT_EQ(std::count(expected.begin(), expected.end(), 8), 5) << "four lldp-server records and the feed";
  EXPECT_THAT(process_state(launchd.pid()), testing::Not(testing::HasSubstr("stopped")));

  // The main loop now traces each event; the feed, turned off again, does not.
  // Each event is traced by the loop, which ends its round with the
  // clean-up; the feed's own trace would come in between.
  const std::string event_traced = "epoll event (1) on event input socket";
  for (int round = 1; round <= 2; round++) {
    launchd.send_event("event " + std::to_string(round));
    ASSERT_TRUE(launchd.wait_log_after(event_traced, round, "cleanup exited child services")) << launchd.log();
  }
  EXPECT_EQ(count_of(launchd.log(), "handling incomming event request"), 0) << launchd.log();

  result = logctl({"--pid", std::to_string(launchd.pid()), "launchd.feed=trace"});
  ASSERT_TRUE(result.exited(0)) << result.err;
  launchd.send_event("third");
  EXPECT_TRUE(launchd.wait_log("handling incomming event request", 1)) << launchd.log();
}

// A level name that is none of the nine writes 0; the last pattern that
// matches a context decides.
TEST(LogctlTest, UnknownLevelWritesZeroAndLaterPatternsWin) {
  table_info info = read_table_info();
  background_program target({"cpustat", "100"});
  ASSERT_TRUE(target.wait_signal_handled(SIGINT));
  child_result result = logctl({"-p", std::to_string(target.pid()), "stats*=debug", "stats.*=TRACE",
                                "stats.system=error", "logctl=info"});
  ASSERT_TRUE(result.exited(0)) << result.err;
  std::vector<int32_t> levels = levels_of(target.pid(), info);
  for (size_t i = 0; i < info.count; i++) {
    const std::string &name = info.names[i];
    int32_t want = name == "stats.system" ? 6 : name.rfind("stats.", 0) == 0 ? 0 : name == "stats" ? 3
                   : name == "logctl"     ? 4 : 8;
    EXPECT_EQ(levels[i], want) << name;
  }
}

// Started without standard input and output, logctl gets descriptors 0 and
// 1 for the pipe from the target's program: that program must still write
// into it.
TEST(LogctlTest, RunsWithoutStandardInputAndOutput) {
  table_info info = read_table_info();
  background_program target({"cpustat", "100"});
  ASSERT_TRUE(target.wait_signal_handled(SIGINT));
  child_result result = logctl({"-p", std::to_string(target.pid()), "stats.system=error"}, [] {
    close(STDIN_FILENO);
    close(STDOUT_FILENO);
  });
  ASSERT_TRUE(result.exited(0)) << result.err;
  std::vector<int32_t> levels = levels_of(target.pid(), info);
  for (size_t i = 0; i < info.count; i++) EXPECT_EQ(levels[i], info.names[i] == "stats.system" ? 6 : 8) << info.names[i];
}

std::string expected_listing(const table_info &info) {
  std::string text;
  for (const std::string &name : info.names) text += " " + name + "\n";
  return text;
}

TEST(LogctlTest, ListsTheContextsOfTheTarget) {
  table_info info = read_table_info();
  background_program target({"cpustat", "100"});
  ASSERT_TRUE(target.wait_signal_handled(SIGINT));
  child_result result = logctl({"-l", "-p", std::to_string(target.pid())});
  EXPECT_TRUE(result.exited(1)) << result.err;
  EXPECT_EQ(result.out, expected_listing(info));
  EXPECT_EQ(lines_of(result.out).size(), 52u);
  EXPECT_EQ(levels_of(target.pid(), info), all_of(info, 8)) << "listing changes nothing";
}

// Without "-p", "-l" lists the contexts of PID 1: a PID namespace whose
// first process is utilbox.
TEST(LogctlTest, ListWithoutPidListsPid1) {
  table_info info = read_table_info();
  pid_t outer = fork();
  if (outer == 0) {
    execl("/usr/bin/unshare", "unshare", "--pid", "--fork", "--mount-proc", utilbox().c_str(), "cpustat",
          "100", nullptr);
    _exit(127);
  }
  // PID 1 of the new namespace is the child of unshare, once it runs utilbox
  // (before its exec it is a copy of unshare) and cpustat has set itself up.
  const std::string program = std::filesystem::canonical(utilbox());
  std::string inner;
  int64_t end = now_ms() + 20000;
  while (inner.empty() && now_ms() < end) {
    std::string children = read_text("/proc/" + std::to_string(outer) + "/task/" + std::to_string(outer) + "/children");
    inner = children.substr(0, children.find(' '));
    std::error_code error;
    if (!inner.empty() && std::filesystem::read_symlink("/proc/" + inner + "/exe", error) != program) inner.clear();
    if (inner.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(inner.empty());
  ASSERT_TRUE(wait_pid_handles_signal(std::stoi(inner), SIGINT));
  child_result result = run_program("/usr/bin/nsenter", {"nsenter", "-t", inner, "-p", "-m", "--", utilbox(),
                                                         "logctl", "-l"});
  kill(outer, SIGKILL);
  kill(std::stoi(inner), SIGKILL);
  waitpid(outer, nullptr, 0);
  EXPECT_TRUE(result.exited(1)) << result.err;
  EXPECT_EQ(result.out, expected_listing(info));
}

TEST(LogctlTest, RefusesTargetsItMustNotTouch) {
  table_info info = read_table_info();
  // A pid that is gone.
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  child_result result = logctl({"-p", std::to_string(gone), "*=trace"});
  EXPECT_TRUE(result.exited(1));
  EXPECT_THAT(result.err, testing::EndsWith("pid = " + std::to_string(gone) + " is not running.\n"));

  // A process that we may not trace.
  background_program target({"cpustat", "100"});
  ASSERT_TRUE(target.wait_signal_handled(SIGINT));
  result = logctl({"-p", std::to_string(target.pid()), "*=trace"}, [] {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
  });
  EXPECT_TRUE(result.exited(1));
  EXPECT_THAT(result.err, testing::EndsWith("pid = " + std::to_string(target.pid()) + ", permission denied.\n"));
  EXPECT_EQ(levels_of(target.pid(), info), all_of(info, 8));

  // Programs that are not this utilbox: another program, and a copy of
  // utilbox with one byte changed (the same size and table, but another
  // program). Neither is run.
  temp_dir dir;
  std::string copy = dir.file("utilbox");
  std::filesystem::copy_file(utilbox(), copy);
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
  {
    // The last byte lies in the section headers, which the loader never reads.
    std::fstream file(copy, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(-1, std::ios::end);
    char last = 0;
    file.get(last);
    file.seekp(-1, std::ios::end);
    file.put(char(last ^ 0x01));
    ASSERT_TRUE(file.good());
  }
  pid_t sleeper = fork();
  if (sleeper == 0) {
    execl("/bin/sleep", "sleep", "100", nullptr);
    _exit(127);
  }
  pid_t copied = fork();
  if (copied == 0) {
    execl(copy.c_str(), "cpustat", "100", nullptr);
    _exit(127);
  }
  // Both have run their exec once /proc/<pid>/exe names the new program.
  int64_t end = now_ms() + 20000;
  auto exe_of = [](pid_t pid) {
    std::error_code ignored;
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ignored).string();
  };
  while ((exe_of(sleeper) != "/usr/bin/sleep" && exe_of(sleeper) != "/bin/sleep") || exe_of(copied) != copy)
    ASSERT_LT(now_ms(), end);
  for (pid_t pid : {sleeper, copied}) {
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-p", std::to_string(pid), "*=trace"},
          std::vector<std::string>{"-l", "-p", std::to_string(pid)}}) {
      result = logctl(args);
      EXPECT_TRUE(result.exited(1)) << pid;
      EXPECT_EQ(result.out, "");
      EXPECT_THAT(result.err, testing::HasSubstr("pid = " + std::to_string(pid) + " is not a utilbox process"));
    }
  }
  EXPECT_EQ(levels_of(copied, info), all_of(info, 8));
  kill(sleeper, SIGKILL);
  kill(copied, SIGKILL);
  waitpid(sleeper, nullptr, 0);
  waitpid(copied, nullptr, 0);
}

// The same program through another mount: on the firmware, init runs from
// the squashfs and logctl from the root overlay above it (another device,
// the same inode); services started on the RAM overlay run on after the
// flash overlay replaced it. The target runs a copy of utilbox from a folder,
// logctl the same copy through an overlay over that folder.
TEST(LogctlTest, SameProgramThroughAnOverlayIsReached) {
  table_info info = read_table_info();
  temp_dir dir;
  std::filesystem::create_directories(dir.file("lower"));
  std::filesystem::create_directories(dir.file("empty"));
  std::filesystem::create_directories(dir.file("merged"));
  std::string copy = dir.file("lower/utilbox");
  std::filesystem::copy_file(utilbox(), copy);
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
  pid_t target = fork();
  if (target == 0) {
    execl(copy.c_str(), "cpustat", "100", nullptr);
    _exit(127);
  }
  ASSERT_TRUE(wait_pid_handles_signal(target, SIGINT));
  const std::string script = "mount -t overlay overlay -o lowerdir=" + dir.file("lower") + ":" + dir.file("empty") +
                             " " + dir.file("merged") + " && exec " + dir.file("merged/utilbox") +
                             " logctl -p " + std::to_string(target) + " 'bwmonitor=trace'";
  child_result result = run_program("/usr/bin/unshare", {"unshare", "-m", "sh", "-c", script});
  EXPECT_TRUE(result.exited(0)) << result.err;
  std::vector<int32_t> expected;
  for (const std::string &name : info.names) expected.push_back(name == "bwmonitor" ? 2 : 8);
  EXPECT_EQ(levels_of(target, info), expected);
  kill(target, SIGKILL);
  waitpid(target, nullptr, 0);
}

// The first word of /proc/<pid>/syscall: the number of the system call the
// process is blocked in, with its first argument.
std::string blocked_in(pid_t pid) {
  std::string text = read_text("/proc/" + std::to_string(pid) + "/syscall");
  size_t second = text.find(' ', text.find(' ') + 1);
  return text.substr(0, second);
}

// A target that runs another program after logctl checked it and before
// logctl stops it. The target is a periodic service of launchd: its child is
// utilbox until it has opened its input, a FIFO of the test, and then runs
// sleep. logctl traces to a terminal whose output the test has stopped, so it
// waits in its first trace line, which comes after its check.
TEST(LogctlTest, TargetThatRunsAnotherProgramAfterTheCheckIsLeftAlone) {
  launchd_target launchd;
  ASSERT_TRUE(launchd.wait_ready()) << launchd.log();
  const std::string root = "/proc/" + std::to_string(launchd.pid()) + "/root";
  ASSERT_EQ(mkfifo((root + "/tmp/hold.fifo").c_str(), 0600), 0) << std::strerror(errno);
  const std::string definition =
      R"({"task":{"command":"/bin/sleep 100","period":"100000","input":"/tmp/hold.fifo"}})";
  {
    std::ofstream(root + "/tmp/hold.json") << definition;
  }
  ASSERT_EQ(rename((root + "/tmp/hold.json").c_str(), (root + "/tmp/launchd/periodic/hold.json").c_str()), 0);
  // The service's child, waiting in the open of its input.
  const std::string program = std::filesystem::canonical(utilbox());
  pid_t target = 0;
  for (int64_t end = now_ms() + 20000; target == 0 && now_ms() < end; poll(nullptr, 0, 5)) {
    std::string children = read_text("/proc/" + std::to_string(launchd.pid()) + "/task/" +
                                     std::to_string(launchd.pid()) + "/children");
    if (children.empty()) continue;
    pid_t child = std::stoi(children);
    std::error_code error;
    if (std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe", error) == program &&
        blocked_in(child).rfind("257 ", 0) == 0)  // openat
      target = child;
  }
  ASSERT_NE(target, 0) << launchd.log();

  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  grantpt(master);
  unlockpt(master);
  int terminal = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(tcflow(terminal, TCOOFF), 0);
  temp_dir dir;
  std::string levels = dir.file("levels.conf");
  std::ofstream(levels) << "logctl=trace\n";
  pid_t logctl_pid = fork();
  if (logctl_pid == 0) {
    dup2(terminal, STDOUT_FILENO);
    dup2(terminal, STDERR_FILENO);
    setenv("LOG4CONF", levels.c_str(), 1);
    execl(utilbox().c_str(), "logctl", "-p", std::to_string(target).c_str(), "*=trace", nullptr);
    _exit(127);
  }
  // logctl has checked the target and waits to write its first trace line.
  bool waiting = false;
  for (int64_t end = now_ms() + 20000; !waiting && now_ms() < end; poll(nullptr, 0, 5))
    waiting = blocked_in(logctl_pid) == "1 0x2";  // write on standard error
  EXPECT_TRUE(waiting) << read_text("/proc/" + std::to_string(logctl_pid) + "/syscall");

  // The target gets its input and runs sleep.
  int feed = open((root + "/tmp/hold.fifo").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(feed, 0);
  std::error_code error;
  for (int64_t end = now_ms() + 20000;
       std::filesystem::read_symlink("/proc/" + std::to_string(target) + "/exe", error) == program &&
       now_ms() < end;)
    poll(nullptr, 0, 5);
  ASSERT_NE(std::filesystem::read_symlink("/proc/" + std::to_string(target) + "/exe", error), program);

  ASSERT_EQ(tcflow(terminal, TCOON), 0);
  std::string output;
  auto drain = [&](int timeout_ms) {
    pollfd p = {master, POLLIN, 0};
    char buf[4096];
    ssize_t got;
    while (poll(&p, 1, timeout_ms) > 0 && (got = read(master, buf, sizeof buf)) > 0) output.append(buf, (size_t)got);
  };
  int status = -1;
  for (int64_t end = now_ms() + 20000; status == -1 && now_ms() < end;) {
    drain(20);
    if (waitpid(logctl_pid, &status, WNOHANG) != logctl_pid) status = -1;
  }
  if (status == -1) {
    kill(logctl_pid, SIGKILL);
    waitpid(logctl_pid, nullptr, 0);
  }
  drain(100);
  close(feed);
  close(terminal);
  close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << output;
  EXPECT_THAT(output, testing::HasSubstr("pid = " + std::to_string(target) +
                                         " is no longer the process that was checked: it runs another "
                                         "program; nothing was written."));
  EXPECT_THAT(output, testing::Not(testing::HasSubstr("apply '*'"))) << "no record was written";
  // The target runs on, untraced.
  std::string state, tracer;
  for (const std::string &line : lines_of(read_text("/proc/" + std::to_string(target) + "/status"))) {
    if (line.rfind("State:", 0) == 0) state = line;
    if (line.rfind("TracerPid:", 0) == 0) tracer = line;
  }
  EXPECT_THAT(state, testing::HasSubstr("sleeping"));
  EXPECT_EQ(tracer, "TracerPid:\t0");
  kill(target, SIGKILL);
}

constexpr const char HELP[] =
    "Usage: logctl [OPTIONS] [PATTERN=DEBUG_LEVEL]\n"
    "OPTIONS:\n"
    "\t-l / --list\tlist all logging contexts\n"
    "\t-p / --pid\tattach to pid\n"
    "\t-h / --help\tshow this help message\n"
    "PATTERN:\n"
    "\tcontext pattern with shell globbing support, multiple patterns could be applied\n"
    "DEBUG_LEVELS:\n"
    "\tdump, trace, debug, info, warn, error, fatal, \b\b \n"
    "For utilities logging create /etc/log4c/[UTILITY].conf\n"
    "with line [PATTERN]=[DEBUG_LEVEL], eg:\n"
    "\troot@norvix:~# cat /etc/log4c/logctl.conf\n"
    "\t*=trace\n";

TEST(LogctlOptionsTest, HelpAndCommandLineErrors) {
  std::vector<std::string> many = {"logctl", "-p", "1"};
  for (int i = 0; i < 65; i++) many.push_back("x" + std::to_string(i) + "=info");
  expect_answers({
      {{"logctl", "-h"}, 0, HELP, ""},
      {{"logctl", "--help"}, 0, HELP, ""},
      {{"logctl", "-x"}, 1, "", HELP},
      {{"logctl", "*=trace"}, 1, "", "required parameter -p/--pid missing.\n"},
      {{"logctl", "-p", "1", "trace"}, 1, "", "invalid 'trace' pattern.\n"},
      {{"logctl", "-p", "pid1", "*=trace"}, 1, "", "Cannot parse 'pid1' as number.\n"},
      {many, 1, "", "increase array size, max: 64\n"},
  });
}

}  // namespace
