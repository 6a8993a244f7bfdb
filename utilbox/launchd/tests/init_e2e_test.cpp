// `init` as PID 1 of a fresh PID namespace, without a virtual machine.
//
// The test program enters a private mount namespace once and prepares what
// init touches: "/dev" as a read-only view of the host's devtmpfs (so that
// init adds no node or link there), with "/dev/console" bound to a
// pseudo-terminal that the test reads and types into and "/dev/kmsg" bound to
// "/dev/null"; "/etc" and "/usr/sbin" overlaid with the test's start scripts
// and a stand-in "/usr/sbin/launchd"; "/run/marks" for the scripts' marks.
// Each test then starts `utilbox init` in a new PID and mount namespace, with
// INITRAMFS set so that it keeps the root as it is.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "child.h"
#include "namespace_prep.h"

namespace {

constexpr int WAIT_MS = 20000;
constexpr char MARKS[] = "/run/marks/tasks";

const char RC_SYSINIT[] = R"sh(#!/bin/sh
echo "sysinit $$" >> /run/marks/tasks
# an orphan for init to reap once the test kills it
sh -c 'echo $$ > /run/marks/orphan; exec sleep 100000' &
)sh";

const char RC_CONSOLE[] = R"sh(#!/bin/sh
echo "console $$ ${DEBUG:-0} $(date +%s%N)" >> /run/marks/tasks
[ -e /run/marks/console-quick ] && exit 1
read line
)sh";

const char RC_STOP[] = R"sh(#!/bin/sh
echo "stop $$ begin" >> /run/marks/tasks
echo "stop $$ end" >> /run/marks/tasks
)sh";

const char LAUNCHD_STANDIN[] = R"sh(#!/bin/sh
echo "launchd $$ $(date +%s%N)" >> /run/marks/tasks
[ -e /run/marks/launchd-quick ] && exit 1
exec sleep 100000
)sh";

bool wait_until(const std::function<bool()> &condition, int timeout_ms = WAIT_MS) {
  return wait_for(condition, timeout_ms);
}

void write_text(const std::string &path, const std::string &text, mode_t mode = 0644) {
  std::ofstream(path, std::ios::trunc) << text;
  chmod(path.c_str(), mode);
}

// The namespace and the console, made once per test program.
struct init_world {
  std::string failure;  // why the tests cannot run here
  int master = -1;
  dev_t console_rdev = 0;
  std::mutex mutex;
  std::string console_text;

  bool step(bool ok, const std::string &what) {
    if (!ok && failure.empty()) failure = what + ": " + std::strerror(errno);
    return ok;
  }

  init_world() {
    if (geteuid() != 0) {
      failure = "init as PID 1 of a PID namespace needs root";
      return;
    }
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (!step(master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0, "no pseudo-terminal"))
      return;
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);  // kept open for good
    struct stat st;
    if (!step(slave >= 0 && fstat(slave, &st) == 0, "cannot open the terminal")) return;
    console_rdev = st.st_rdev;
    const std::vector<ns_step> steps = {
        {ns_step::tmpfs, "/run", "mode=0755"},
        {ns_step::bind, "/run/console", ptsname(master)},
        {ns_step::read_only, "/dev", "/dev"},
        {ns_step::bind, "/dev/console", "/run/console"},
        {ns_step::bind, "/dev/kmsg", "/dev/null"},
        {ns_step::directory, "/run/marks", ""},
        {ns_step::directory, "/run/.etc/upper", ""},
        {ns_step::directory, "/run/.etc/work", ""},
        {ns_step::overlay, "/etc", "lowerdir=/etc,upperdir=/run/.etc/upper,workdir=/run/.etc/work"},
        {ns_step::directory, "/run/.sbin/upper", ""},
        {ns_step::directory, "/run/.sbin/work", ""},
        {ns_step::overlay, "/usr/sbin", "lowerdir=/usr/sbin,upperdir=/run/.sbin/upper,workdir=/run/.sbin/work"},
    };
    if (!step(unshare(CLONE_NEWNS) == 0, "cannot unshare the mount namespace") || !ns_prepare(steps, &failure))
      return;
    write_text("/etc/rc.sysinit", RC_SYSINIT, 0755);
    write_text("/etc/rc.console", RC_CONSOLE, 0755);
    write_text("/etc/rc.stop", RC_STOP, 0755);
    write_text("/usr/sbin/launchd", LAUNCHD_STANDIN, 0755);
    std::thread([this] {
      char buffer[4096];
      for (;;) {
        ssize_t got = read(master, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
          usleep(10000);  // no session holds the terminal just now
          continue;
        }
        std::lock_guard<std::mutex> lock(mutex);
        console_text.append(buffer, static_cast<size_t>(got));
      }
    }).detach();
  }

  std::string console(void) {
    std::lock_guard<std::mutex> lock(mutex);
    return console_text;
  }
};

init_world &world(void) {
  static init_world *instance = new init_world;  // its reader runs to the end
  return *instance;
}

std::vector<std::vector<std::string>> marks(const std::string &word) {
  return lines_starting_with(MARKS, word);
}

size_t count_marks(const std::string &word) { return marks(word).size(); }

std::string proc_field(pid_t pid, const std::string &name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(name + ":", 0) == 0) return line.substr(name.size() + 1);
  return {};
}

// A running `init` in its own PID namespace.
class init_run {
 public:
  void start(void) {
    truncate(MARKS, 0);
    std::string utilbox = build_dir() + "/utilbox/utilbox";
    pid_ = static_cast<pid_t>(syscall(SYS_clone, CLONE_NEWPID | CLONE_NEWNS | SIGCHLD, 0, 0, 0, 0));
    if (pid_ == 0) {
      setsid();
      char name[] = "init";
      char *argv[] = {name, nullptr};
      char initramfs[] = "INITRAMFS=1";
      char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
      char *envp[] = {initramfs, path, nullptr};
      execve(utilbox.c_str(), argv, envp);
      _exit(127);
    }
    ASSERT_GT(pid_, 0) << std::strerror(errno);
  }

  ~init_run() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  pid_t pid(void) const { return pid_; }

  // The host pid of the process that has `ns_pid` in init's namespace.
  pid_t host_pid(const std::string &ns_pid) {
    std::string want = std::to_string(pid_);
    DIR *dir = opendir("/proc");
    pid_t found = -1;
    while (struct dirent *entry = dir ? readdir(dir) : nullptr) {
      if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
      std::istringstream fields(proc_field(std::atoi(entry->d_name), "NSpid"));
      std::vector<std::string> ids;
      std::string id;
      while (fields >> id) ids.push_back(id);
      if (ids.size() >= 2 && ids.back() == ns_pid && pid_in_ns(std::atoi(entry->d_name))) {
        found = std::atoi(entry->d_name);
        break;
      }
    }
    if (dir) closedir(dir);
    return found;
  }

  // Waits for init to end; its wait status.
  int wait_end(void) {
    int status = -1;
    bool ended = wait_until([&] { return waitpid(pid_, &status, WNOHANG) == pid_; });
    if (ended) pid_ = -1;
    return ended ? status : -1;
  }

 private:
  bool pid_in_ns(pid_t pid) {
    struct stat mine, theirs;
    std::string ours = "/proc/" + std::to_string(pid_) + "/ns/pid";
    std::string other = "/proc/" + std::to_string(pid) + "/ns/pid";
    return stat(ours.c_str(), &mine) == 0 && stat(other.c_str(), &theirs) == 0 &&
           mine.st_ino == theirs.st_ino;
  }

  pid_t pid_ = -1;
};

class InitPid1 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!world().failure.empty()) GTEST_SKIP() << world().failure;
    init.start();
    ASSERT_TRUE(wait_until([] {
      return count_marks("sysinit") == 1 && count_marks("console") == 1 && count_marks("launchd") == 1;
    }))
        << "tasks seen:\n" << read_text(MARKS);
  }

  // Ends the console script and waits for its next start: init has handled
  // everything that happened before.
  void console_barrier(void) {
    size_t before = count_marks("console");
    ASSERT_EQ(write(world().master, "\n", 1), 1);
    ASSERT_TRUE(wait_until([&] { return count_marks("console") == before + 1; }))
        << read_text(MARKS);
  }

  pid_t launchd_host_pid(void) { return init.host_pid(marks("launchd").back()[1]); }

  // The device behind init's standard input: the console or /dev/null.
  bool init_stdin_is_console(void) {
    struct stat st;
    std::string fd = "/proc/" + std::to_string(init.pid()) + "/fd/0";
    return stat(fd.c_str(), &st) == 0 && st.st_rdev == world().console_rdev;
  }
  bool init_stdin_is_null(void) {
    struct stat st;
    std::string fd = "/proc/" + std::to_string(init.pid()) + "/fd/0";
    return stat(fd.c_str(), &st) == 0 && st.st_rdev == makedev(1, 3);
  }

  init_run init;
};

TEST(InitApplet, RefusesToRunWithoutPid1) {
  child_result result = run_program(build_dir() + "/utilbox/utilbox", {"utilbox", "init"});
  EXPECT_TRUE(result.exited(1));
  EXPECT_NE(result.err.find("Not PID 1 ("), std::string::npos) << result.err;
  EXPECT_EQ(result.err.back(), '\n');
}

TEST_F(InitPid1, RunsTheTasksInOrderAndRestartsTheConsole) {
  // Fork order inside the namespace: rc.sysinit, then rc.console, then launchd.
  SCOPED_TRACE("marks:\n" + read_text(MARKS));
  int sysinit = std::stoi(marks("sysinit").at(0)[1]);
  int console = std::stoi(marks("console").at(0)[1]);
  int launchd = std::stoi(marks("launchd").at(0)[1]);
  EXPECT_LT(sysinit, console);
  EXPECT_LT(console, launchd);
  EXPECT_EQ(count_marks("stop"), 0u);
  EXPECT_EQ(marks("console")[0][2], "0") << "DEBUG is set outside debug mode";

  console_barrier();
  console_barrier();
  auto consoles = marks("console");
  ASSERT_EQ(consoles.size(), 3u);
  EXPECT_NE(consoles[0][1], consoles[1][1]);
  EXPECT_NE(consoles[1][1], consoles[2][1]);
  EXPECT_EQ(count_marks("sysinit"), 1u);
  EXPECT_EQ(count_marks("launchd"), 1u);
}

TEST_F(InitPid1, ReapsOrphans) {
  ASSERT_TRUE(wait_until([] { return !read_text("/run/marks/orphan").empty(); }));
  std::string ns_pid = read_text("/run/marks/orphan");
  ns_pid.erase(ns_pid.find_last_not_of("\n") + 1);
  pid_t orphan = init.host_pid(ns_pid);
  ASSERT_GT(orphan, 0);
  EXPECT_EQ(std::atoi(proc_field(orphan, "PPid").c_str()), init.pid()) << "not an orphan of init";
  kill(orphan, SIGKILL);
  std::string proc = "/proc/" + std::to_string(orphan);
  EXPECT_TRUE(wait_until([&] { return access(proc.c_str(), F_OK) != 0; }))
      << "the orphan stays a zombie: " << proc_field(orphan, "State");
}

TEST_F(InitPid1, RestartsLaunchdAfterAKillButNotAfterAStop) {
  pid_t first = launchd_host_pid();
  ASSERT_GT(first, 0);
  kill(first, SIGKILL);
  ASSERT_TRUE(wait_until([] { return count_marks("launchd") == 2; })) << read_text(MARKS);

  pid_t second = launchd_host_pid();
  ASSERT_GT(second, 0);
  kill(second, SIGSTOP);
  ASSERT_TRUE(wait_until([&] { return proc_field(second, "State").find('T') != std::string::npos; }));
  console_barrier();
  EXPECT_EQ(count_marks("launchd"), 2u) << "a stopped launchd was started again";
  kill(second, SIGCONT);
  console_barrier();
  EXPECT_EQ(count_marks("launchd"), 2u) << "a continued launchd was started again";
  kill(second, SIGKILL);
  EXPECT_TRUE(wait_until([] { return count_marks("launchd") == 3; })) << read_text(MARKS);
}

long long now_ns(void) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Seconds between the starts of the marks with `word` (field 1 is the pid,
// the last field the start time in nanoseconds).
std::vector<double> start_gaps(const std::string &word) {
  std::vector<double> gaps;
  auto lines = marks(word);
  for (size_t i = 1; i < lines.size(); ++i)
    gaps.push_back((std::stoll(lines[i].back()) - std::stoll(lines[i - 1].back())) / 1e9);
  return gaps;
}

TEST_F(InitPid1, QuickEndsAreRestartedASecondApartLongRunsAtOnce) {
  // launchd and the console script that end at once: a second between starts.
  write_text("/run/marks/launchd-quick", "");
  write_text("/run/marks/console-quick", "");
  kill(launchd_host_pid(), SIGKILL);
  ASSERT_EQ(write(world().master, "\n", 1), 1);
  ASSERT_TRUE(wait_until([] { return count_marks("launchd") >= 4 && count_marks("console") >= 4; }))
      << read_text(MARKS);
  unlink("/run/marks/launchd-quick");
  unlink("/run/marks/console-quick");
  for (const char *word : {"launchd", "console"}) {
    auto gaps = start_gaps(word);
    // The first restart follows a run that lasted: it comes at once.
    for (size_t i = 1; i < 3; ++i)
      EXPECT_GE(gaps[i], 0.9) << word << " restart " << i << " came too soon\n" << read_text(MARKS);
  }

  // A launchd that ran a while is started again at once.
  ASSERT_TRUE(wait_until([] {
    auto lines = marks("launchd");
    return lines.size() >= 5 && std::stoll(lines.back().back()) < now_ns() - 1200000000LL;
  })) << read_text(MARKS);
  size_t before = count_marks("launchd");
  long long killed = now_ns();
  kill(launchd_host_pid(), SIGKILL);
  ASSERT_TRUE(wait_until([&] { return count_marks("launchd") == before + 1; })) << read_text(MARKS);
  EXPECT_LT((std::stoll(marks("launchd").back().back()) - killed) / 1e9, 0.9);
}

TEST_F(InitPid1, SighupTogglesDebugModeAndTwiceRestoresIt) {
  ASSERT_TRUE(wait_until([&] { return init_stdin_is_null(); }));
  kill(init.pid(), SIGHUP);
  ASSERT_TRUE(wait_until([&] { return init_stdin_is_console(); })) << "debug mode did not come on";
  kill(init.pid(), SIGHUP);
  ASSERT_TRUE(wait_until([&] { return init_stdin_is_null(); })) << "debug mode did not go off";

  // Back out of debug mode: launchd is restarted again.
  kill(launchd_host_pid(), SIGKILL);
  ASSERT_TRUE(wait_until([] { return count_marks("launchd") == 2; })) << read_text(MARKS);

  // In debug mode it is not, and the tasks see DEBUG=1.
  kill(init.pid(), SIGHUP);
  ASSERT_TRUE(wait_until([&] { return init_stdin_is_console(); }));
  kill(launchd_host_pid(), SIGKILL);
  EXPECT_TRUE(wait_until([] { return world().console().find("LAUNCHD KILLED BY SIGNAL 9") != std::string::npos; }))
      << world().console();
  console_barrier();
  EXPECT_EQ(count_marks("launchd"), 2u) << "launchd was restarted in debug mode";
  EXPECT_EQ(marks("console").back()[2], "1");
}

TEST_F(InitPid1, ShutdownRunsTheStopScriptThenReboots) {
  kill(init.pid(), SIGTERM);
  int status = init.wait_end();
  // A reboot inside a PID namespace ends its init with SIGHUP.
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(WTERMSIG(status), SIGHUP);
  auto stops = marks("stop");
  ASSERT_EQ(stops.size(), 2u) << read_text(MARKS);
  EXPECT_EQ(stops[0][2], "begin");
  EXPECT_EQ(stops[1][2], "end");
}

TEST_F(InitPid1, CrashSignalReboots) {
  kill(init.pid(), SIGSEGV);
  int status = init.wait_end();
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(WTERMSIG(status), SIGHUP);
  EXPECT_EQ(count_marks("stop"), 0u) << "a crash does not run the stop script";
}

}  // namespace
