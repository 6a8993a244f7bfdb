// The second check of `logctl`'s target, against a child of this test (its
// executable is the test's own): one that stays, one that runs another
// program, one that ends.
#include "logctl-target.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

namespace {

enum child_step : char { STAY = 's', EXEC_OTHER = 'e', END = 'x' };

// A copy of this test that waits for a step from the test, then takes it.
struct child {
  pid_t pid = -1;
  int step_fd = -1;
  child() {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    pid = fork();
    if (pid == 0) {
      char step = STAY;
      if (read(fds[0], &step, 1) != 1) _exit(2);
      if (step == EXEC_OTHER) execl("/bin/sleep", "sleep", "100", nullptr);
      if (step == END) _exit(0);
      pause();
      _exit(0);
    }
    close(fds[0]);
    step_fd = fds[1];
  }
  ~child() {
    close(step_fd);
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  void take(child_step step) { ASSERT_EQ(write(step_fd, &step, 1), 1); }
};

std::string exe_of(pid_t pid) {
  char path[4096];
  ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), path, sizeof path);
  return n > 0 ? std::string(path, (size_t)n) : "";
}

TEST(LogctlTarget, ChangesAfterTheCheckAreSeen) {
  const std::string own = exe_of(getpid());
  {
    child same;
    logctl_target target = logctl_target_open(same.pid);
    EXPECT_EQ(logctl_target_changed(&target), nullptr);
    int mem = logctl_target_open_mem(&target);
    EXPECT_GE(mem, 0) << errno;
    close(mem);
    logctl_target_close(&target);
  }
  {
    child other;
    logctl_target target = logctl_target_open(other.pid);
    other.take(EXEC_OTHER);
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         exe_of(other.pid) == own && std::chrono::steady_clock::now() < end;)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_NE(exe_of(other.pid), own);
    EXPECT_STREQ(logctl_target_changed(&target), "it runs another program");
    logctl_target_close(&target);
  }
  {
    // The pid may go to another process after the end: the check's
    // descriptor reaches none.
    child ended;
    logctl_target target = logctl_target_open(ended.pid);
    ended.take(END);
    pid_t reaped = waitpid(ended.pid, nullptr, 0);
    if (reaped == ended.pid) ended.pid = -1;  // the pid is free for others now
    ASSERT_EQ(ended.pid, -1);
    EXPECT_STREQ(logctl_target_changed(&target), "it has ended");
    EXPECT_LT(logctl_target_open_mem(&target), 0);
    logctl_target_close(&target);
  }
}

}  // namespace
