// A simulator program's life (stop signals, ready file, endpoint line) and
// the child handle through which tests run one.
#include "TvxSimChild.h"
#include "TvxSimServe.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

class TvxSimServeTest : public testing::Test {
protected:
  void SetUp() override {
    // Each test gets its own directory from mkdtemp, and TearDown deletes it with rm -rf.
    char pattern[] = "/tmp/tvx-sim-serve-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
  }
  void TearDown() override { ASSERT_EQ(system(("rm -rf '" + m_dir + "'").c_str()), 0); }

  static std::string read(const std::string &a_path) {
    std::ifstream in(a_path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string m_dir;
};

// The serve steps in a child process whose standard output is a pipe; the
// service serves until its stop pipe is readable.
struct ServedChild {
  pid_t pid = -1;
  int out = -1;

  // The child writes its standard output into the pipe and ends through _exit with the serve
  // status, so none of the forked test framework's exit handlers run. The parent closes the write
  // end, so firstLine sees end of file once the child exits without a full line.
  ServedChild(const std::string &a_readyFile, bool a_startFails, bool a_signalDuringStart) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(fds[1], STDOUT_FILENO);
      STvxSimService service;
      service.program = "serve-test";
      service.readyFile = a_readyFile;
      // Captures the constructor's arguments by reference. That holds because tvxSimServe runs and
      // exits inside the constructor.
      service.start = [&](std::string &a_error) {
        // The handler is already installed here, so the SIGTERM only writes the stop pipe. Serving
        // then returns at once after the endpoint line, with status 0.
        if (a_signalDuringStart) kill(getpid(), SIGTERM);
        a_error = "no radio";
        return !a_startFails;
      };
      service.endpoint = [] { return std::string("/run/sim.sock"); };
      // Waits up to 20 seconds and retries when a signal interrupts poll. It succeeds only when
      // the stop pipe became readable, so a timeout ends with status 1.
      service.run = [](int a_stopFd) {
        pollfd fd{a_stopFd, POLLIN, 0};
        int ready;
        while ((ready = poll(&fd, 1, 20000)) < 0 && errno == EINTR) {
        }
        return ready == 1;
      };
      _exit(tvxSimServe(service));
    }
    close(fds[1]);
    out = fds[0];
  }
  ~ServedChild() {
    if (out >= 0) close(out);
  }
  std::string firstLine() const {
    std::string line;
    char c;
    while (read(out, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
};

TEST_F(TvxSimServeTest, ServesUntilAStopSignalAfterTheReadyFileAndTheEndpointLine) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    const std::string ready = m_dir + "/ready";
    // Removes the ready file from the previous signal, so each round checks a freshly written
    // file.
    unlink(ready.c_str());
    ServedChild child(ready, false, false);
    ASSERT_GT(child.pid, 0);
    EXPECT_EQ(child.firstLine(), "/run/sim.sock");
    EXPECT_EQ(read(ready), "/run/sim.sock\n");
    // The temporary must already have been renamed away.
    EXPECT_NE(access((ready + ".tmp").c_str(), F_OK), 0);
    kill(child.pid, signal);
    EXPECT_EQ(tvxSimWaitChild(child.pid), 0) << "signal " << signal;
  }
}

TEST_F(TvxSimServeTest, AStopSignalDuringStartUpIsKept) {
  ServedChild child("", false, true);
  ASSERT_GT(child.pid, 0);
  EXPECT_EQ(child.firstLine(), "/run/sim.sock");
  EXPECT_EQ(tvxSimWaitChild(child.pid), 0);
}

// With startFails the child fails at start; otherwise it fails at the ready file in a missing
// directory. Both must exit 1 before printing, so firstLine gets end of file and "".
TEST_F(TvxSimServeTest, AFailedStartOrReadyFileEndsWithStatusOneAndNoEndpoint) {
  for (bool startFails : {true, false}) {
    ServedChild child(m_dir + "/missing/ready", startFails, false);
    ASSERT_GT(child.pid, 0);
    EXPECT_EQ(child.firstLine(), "");
    EXPECT_EQ(tvxSimWaitChild(child.pid), 1);
  }
}

TEST_F(TvxSimServeTest, ReadyFileIsReplacedWhole) {
  const std::string ready = m_dir + "/ready";
  // The older, longer content checks that the file is replaced, not overwritten in place.
  std::ofstream(ready) << "an older and longer line\n";
  ASSERT_TRUE(tvxSimWriteReadyFile(ready, "/dev/pts/7"));
  EXPECT_EQ(read(ready), "/dev/pts/7\n");
  EXPECT_FALSE(tvxSimWriteReadyFile(m_dir + "/missing/ready", "x"));
  ASSERT_EQ(mkdir((m_dir + "/dir").c_str(), 0755), 0);
  // fopen of "dir.tmp" succeeds but the rename fails, and the next line checks that the temporary
  // was unlinked.
  EXPECT_FALSE(tvxSimWriteReadyFile(m_dir + "/dir", "x"));  // rename over a directory fails
  EXPECT_NE(access((m_dir + "/dir.tmp").c_str(), F_OK), 0);
}

TEST(TvxSimChild, StartsReadsTheFirstLineAndDecodesHowItEnded) {
  TvxSimChild child;
  std::string line, error;
  // Expects start to hand back the child's first output line. stop must report a SIGTERM death as
  // 128 + SIGTERM, set pid to -1, and return -1 when called again.
  ASSERT_TRUE(child.start({"/bin/sh", "-c", "echo /tmp/where; exec sleep 30"}, 10000, line, error)) << error;
  EXPECT_EQ(line, "/tmp/where");
  EXPECT_GT(child.pid(), 0);
  EXPECT_EQ(child.stop(), 128 + SIGTERM);
  EXPECT_EQ(child.pid(), -1);
  EXPECT_EQ(child.stop(), -1);

  // An ignored TERM survives exec, so sleep outlives SIGTERM and kill must report 128 + SIGKILL.
  ASSERT_TRUE(child.start({"/bin/sh", "-c", "trap '' TERM; echo up; exec sleep 30"}, 10000, line, error)) << error;
  EXPECT_EQ(child.kill(), 128 + SIGKILL);

  // A normal exit must come back from wait as the exit code itself.
  ASSERT_TRUE(child.start({"/bin/sh", "-c", "echo up; sleep 0.1; exit 5"}, 10000, line, error)) << error;
  EXPECT_EQ(child.wait(), 5);
}

TEST(TvxSimChild, AProgramThatPrintsNoLineDidNotStart) {
  struct Case {
    std::vector<std::string> args;
    const char *error;
  };
  // Failures that print no full line: a plain exit, a partial line without a line end, a child
  // that prints nothing until the timeout (143 is 128 + SIGTERM), and a program that cannot be run
  // (127).
  const Case cases[] = {{{"/bin/sh", "-c", "exit 3"}, "did not start (exit 3)"},
                        {{"/bin/sh", "-c", "printf half; exit 4"}, "did not start (exit 4)"},
                        {{"/bin/sh", "-c", "exec sleep 30"}, "did not start (exit 143)"},
                        {{"/nonexistent/simulator"}, "did not start (exit 127)"}};
  for (const Case &c : cases) {
    TvxSimChild child;
    std::string line = "old", error;
    // Only the silent sleeper gets the short 200 ms timeout, so the test does not wait for it.
    EXPECT_FALSE(child.start(c.args, c.args[0] == "/bin/sh" && c.args[2] == "exec sleep 30" ? 200 : 10000, line,
                             error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    // A failed start clears line even though it held "old".
    EXPECT_EQ(line, "");
    EXPECT_EQ(child.pid(), -1);
  }
}

}  // namespace
