// The logging configuration as a process sees it at start: program names,
// the configuration files in their order, syslog and the kernel log. Each
// case runs the logging probe in a private mount (and PID) namespace.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "child.h"
#include "logging.h"
#include "namespace_prep.h"

namespace {

std::string probe() { return build_dir() + "/utilbox/lib/tests/utilbox_logging_probe"; }

struct probe_output {
  std::string program;
  std::map<std::string, std::string> levels;  // duplicates of a name agree
  std::string rest;                           // lines after the table
};

probe_output parse(const std::string &out) {
  probe_output parsed;
  size_t start = 0, end;
  int line = 0;
  while ((end = out.find('\n', start)) != std::string::npos) {
    std::string text = out.substr(start, end - start);
    start = end + 1;
    size_t equals = text.find('=');
    if (line == 0)
      parsed.program = text.substr(equals + 1);
    else if (line <= 52)
      parsed.levels[text.substr(0, equals)] = text.substr(equals + 1);
    else
      parsed.rest += text + "\n";
    line++;
  }
  return parsed;
}

// Dies with a message on standard error; the parent sees status 99.
[[noreturn]] void setup_failed(const std::string &what) {
  std::fprintf(stderr, "setup: %s\n", what.c_str());
  std::fflush(stderr);
  _exit(99);
}

[[noreturn]] void setup_failed_errno(const char *what) {
  setup_failed(std::string(what) + ": " + std::strerror(errno));
}

// A private mount namespace for the calling child, prepared by `steps`.
void private_mounts(const std::vector<ns_step> &steps) {
  if (unshare(CLONE_NEWNS) != 0) setup_failed_errno("unshare(CLONE_NEWNS)");
  std::string problem;
  if (!ns_prepare(steps, &problem)) setup_failed(problem);
}

// A tmpfs on /dev, for the files and sockets a case puts there.
const std::vector<ns_step> PRIVATE_DEV = {{ns_step::tmpfs, "/dev", ""}};

#define SKIP_WHEN_SETUP_FAILED(result)                         \
  do {                                                         \
    if ((result).exited(99)) {                                 \
      GTEST_SKIP() << "namespace set-up: " << (result).err;    \
    }                                                          \
  } while (0)

class LoggingFilesTest : public testing::Test {
 protected:
  // Runs the probe as `argv` with /etc overlaid by the test's files, HOME,
  // the password database's home of root, the current directory and LOG4CONF
  // pointing into the test folder.
  child_result run(const std::vector<std::string> &argv, bool with_log4conf = true) {
    return run_program(probe(), argv, [&] {
      private_mounts({{ns_step::overlay, "/etc", "lowerdir=" + m_dir.file("etc") + ":/etc"}});
      setenv("HOME", m_dir.file("home").c_str(), 1);
      if (with_log4conf)
        setenv("LOG4CONF", m_dir.file("log4conf").c_str(), 1);
      else
        unsetenv("LOG4CONF");
      unsetenv("DEBUG");
      if (chdir(m_dir.file("cwd").c_str()) != 0) setup_failed_errno("chdir");
    });
  }

  void SetUp() override {
    std::string passwd = read_text("/etc/passwd");
    std::string root_home = ":/root:";
    size_t at = passwd.find(root_home);
    ASSERT_NE(at, std::string::npos) << "root's home in /etc/passwd";
    const std::string home = m_dir.file("pwhome");
    passwd.replace(at, root_home.size(), ":" + home + ":");
    ASSERT_EQ(getuid(), 0u) << "the files test runs as root";
    m_dir.write("etc/passwd", passwd);
    m_dir.write("cwd/.keep", "");
  }

  temp_dir m_dir;
};

TEST_F(LoggingFilesTest, FilesApplyInOrderEachOverridingTheLast) {
  m_dir.write("etc/log4c/lldp-server.conf", "*=error\nlldp-server=trace\n");
  m_dir.write("home/.log4c/lldp-server", "stats*=info\nlldp-server=debug\n");
  m_dir.write("pwhome/.log4c/lldp-server", "init=warn\nlldp-server=info\n");
  m_dir.write("cwd/lldp-server.conf", "update=fatal\nlldp-server=warn\n");
  m_dir.write("log4conf", "logging=dump\nlldp-server=error\n");

  child_result result = run({"utilbox", "lldp-server", "-x"});
  SKIP_WHEN_SETUP_FAILED(result);
  ASSERT_TRUE(result.exited(0)) << result.err;
  probe_output out = parse(result.out);
  EXPECT_EQ(out.program, "lldp-server");
  const std::map<std::string, std::string> expected = {
      {"lldp-server", "error"}, {"lldp-server.tlv", "error"}, {"logctl", "error"},
      {"stats", "info"},        {"stats.system", "info"},     {"init", "warn"},
      {"update", "fatal"},      {"logging", "dump"},
  };
  for (const auto &[name, level] : expected) EXPECT_EQ(out.levels[name], level) << name;

  // Without LOG4CONF the current directory's file has the last word; without
  // that file, the password database's home.
  result = run({"/usr/sbin/lldp-server"}, false);
  EXPECT_EQ(parse(result.out).levels["lldp-server"], "warn");
  EXPECT_EQ(parse(result.out).levels["logging"], "error");
  std::remove(m_dir.file("cwd/lldp-server.conf").c_str());
  result = run({"lldp-server"}, false);
  EXPECT_EQ(parse(result.out).levels["lldp-server"], "info");
  EXPECT_EQ(parse(result.out).levels["update"], "error");
}

TEST_F(LoggingFilesTest, ProgramNameChoosesTheFiles) {
  m_dir.write("etc/log4c/stats.conf", "stats=trace\n");
  m_dir.write("etc/log4c/utilbox.conf", "update=trace\n");
  m_dir.write("log4conf", "init=debug\n");
  struct name_case {
    std::vector<std::string> argv;
    std::string program;
    std::string traced;
  };
  const name_case cases[] = {
      {{"/usr/bin/stats", "-a"}, "stats", "stats"},
      {{"utilbox", "stats"}, "stats", "stats"},
      {{"/bin/utilbox", "/usr/bin/stats"}, "/usr/bin/stats", ""},
      {{"utilbox"}, "utilbox", "update"},
  };
  for (const name_case &c : cases) {
    child_result result = run(c.argv);
    SKIP_WHEN_SETUP_FAILED(result);
    probe_output out = parse(result.out);
    EXPECT_EQ(out.program, c.program);
    EXPECT_EQ(out.levels["init"], "debug") << "LOG4CONF always applies";
    for (const char *name : {"stats", "update"})
      EXPECT_EQ(out.levels[name], name == c.traced ? "trace" : "off") << c.program << " " << name;
  }
}

// A syslog daemon's socket at /dev/log inside a private /dev: the probe's
// standard error is not a terminal, so the automatic facility is syslog.
TEST(LoggingSyslogTest, AutomaticFacilityWritesToSyslogWithoutColour) {
  temp_dir dir;
  dir.write("log4conf", "logging=dump\n");
  child_result result = run_child([&] {
    private_mounts(PRIVATE_DEV);
    int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, "/dev/log");
    if (sock < 0 || bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0)
      setup_failed_errno("bind /dev/log");
    setenv("LOG4CONF", dir.file("log4conf").c_str(), 1);
    for (const char *level : {"dump", "info", "fatal"}) {
      child_result probe_run = run_program(probe(), {"utilbox", "stats"}, [level] {
        setenv("LOGPROBE_LOG", level, 1);
      });
      std::printf("stderr:%s|", probe_run.err.c_str());
    }
    char buf[2048];
    ssize_t got;
    while ((got = recv(sock, buf, sizeof(buf) - 1, MSG_DONTWAIT)) > 0) {
      buf[got] = '\0';
      std::printf("syslog:%s|", buf);
    }
  });
  SKIP_WHEN_SETUP_FAILED(result);
  ASSERT_TRUE(result.exited(0)) << result.err;
  // Nothing on standard error, two syslog records: info (LOG_DAEMON | 6) and
  // fatal (LOG_DAEMON | 2); "dump" has no syslog priority.
  EXPECT_THAT(result.out, testing::StartsWith("stderr:|stderr:|stderr:|syslog:<30>"));
  EXPECT_THAT(result.out, testing::HasSubstr("stats[")) << "ident is the program name";
  EXPECT_THAT(result.out, testing::MatchesRegex(
                              "stderr:\\|stderr:\\|stderr:\\|"
                              "syslog:<30>.* stats\\[[0-9]+\\]: stats\\[[0-9]+\\]:  info: main\\(\\):[0-9]+: "
                              "probe message\n\\|"
                              "syslog:<26>.* stats\\[[0-9]+\\]: stats\\[[0-9]+\\]: fatal: main\\(\\):[0-9]+: "
                              "probe message\n\\|"));
  EXPECT_THAT(result.out, testing::Not(testing::HasSubstr("\x1b")));
}

// As PID 1 (init) fatal messages also go to the kernel log.
TEST(LoggingKmsgTest, FatalAsInitAlsoGoesToKmsg) {
  struct kmsg_case {
    const char *variable;
    const char *value;
    std::string text;
    int status;
  };
  const kmsg_case cases[] = {
      {"LOGPROBE_FATAL", "cannot mount", "init[1]: cannot mount\n", 1},
      {"LOGPROBE_LOG", "fatal", "init[1]: fatal: main():", 0},
      {"LOGPROBE_LOG", "error", "", 0},
  };
  for (const kmsg_case &c : cases) {
    child_result result = run_child([&] {
      private_mounts(PRIVATE_DEV);
      if (unshare(CLONE_NEWPID) != 0) setup_failed_errno("unshare(CLONE_NEWPID)");
      int fd = open("/dev/kmsg", O_CREAT | O_WRONLY, 0644);
      if (fd < 0) setup_failed_errno("create /dev/kmsg");
      close(fd);
      setenv("LOG4CONF", "/nonexistent", 1);
      setenv(c.variable, c.value, 1);
      child_result init = run_program(probe(), {"/sbin/init"});
      std::printf("status:%d|stderr:%s|kmsg:%s", WEXITSTATUS(init.status), init.err.c_str(),
                  read_text("/dev/kmsg").c_str());
      // Leak checkers cannot run in a process that unshared its PID namespace.
      std::fflush(stdout);
      _exit(0);
    });
    SKIP_WHEN_SETUP_FAILED(result);
    ASSERT_TRUE(result.exited(0)) << result.err;
    std::string out = result.out;
    EXPECT_THAT(out, testing::StartsWith("status:" + std::to_string(c.status) + "|")) << out;
    std::string kmsg = out.substr(out.find("|kmsg:") + 6);
    if (c.text.empty()) {
      EXPECT_EQ(kmsg, "");
    } else {
      EXPECT_THAT(kmsg, testing::StartsWith(c.text));
      EXPECT_THAT(kmsg, testing::EndsWith("\n"));
    }
    if (c.status == 1) {
      EXPECT_THAT(out, testing::HasSubstr("|stderr:" + kmsg + "|"));
    }
  }
}

TEST(LoggingConsoleTest, PrintsToTheConsoleWhenThereIsOne) {
  child_result result = run_child([] {
    private_mounts(PRIVATE_DEV);
    int without = logging_console_print("lost %d\n", 1);
    close(open("/dev/console", O_CREAT | O_WRONLY, 0600));
    int with = logging_console_print("seen %d\n", 2);
    std::printf("%d %d %s", without, with, read_text("/dev/console").c_str());
  });
  SKIP_WHEN_SETUP_FAILED(result);
  EXPECT_EQ(result.out, "-1 0 seen 2\n");
}

}  // namespace
