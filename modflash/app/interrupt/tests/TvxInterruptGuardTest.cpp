// The signals of a run only note themselves; a second one ends the process;
// SIGPIPE turns into a write error.
#include "TvxInterruptGuard.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace {

TEST(TvxInterruptGuardTest, SignalsAreNotedAndBlockingCallsReturn) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    TvxInterruptGuard::install();
    EXPECT_FALSE(TvxInterruptGuard::interrupted());
    ASSERT_EQ(raise(signal), 0);
    EXPECT_TRUE(TvxInterruptGuard::interrupted()) << signal;
    EXPECT_EQ(TvxInterruptGuard::signalNumber(), signal);
    EXPECT_EQ(TvxInterruptGuard::exitStatus(), 128 + signal);
    // A blocking call is not restarted behind the loop's back.
    struct sigaction action {};
    ASSERT_EQ(sigaction(signal, nullptr, &action), 0);
    EXPECT_EQ(action.sa_flags & SA_RESTART, 0);
  }
  EXPECT_STREQ(TvxInterruptGuard::signalName(SIGHUP), "SIGHUP");
  TvxInterruptGuard::install();
  EXPECT_FALSE(TvxInterruptGuard::interrupted());
}

TEST(TvxInterruptGuardTest, ASecondSignalEndsTheProcess) {
  EXPECT_EXIT(
      {
        TvxInterruptGuard::install();
        raise(SIGINT);
        raise(SIGTERM);
        _exit(0);
      },
      testing::ExitedWithCode(128 + SIGTERM), "interrupted again");
}

TEST(TvxInterruptGuardTest, AClosedPipeIsAWriteError) {
  TvxInterruptGuard::install();
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  errno = 0;
  EXPECT_EQ(write(ends[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  close(ends[1]);
  EXPECT_FALSE(TvxInterruptGuard::interrupted());
}

}  // namespace
