// The timer queue between the timer signal's handler and the loop: a timer
// that fires again before the loop ran it is queued once, a full queue drops
// what comes, and each id reaches the loop in the order it came.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logging.h"
#include "timer-queue.h"

namespace {

std::vector<int> fired;
void record(int id) { fired.push_back(id); }

class TimerQueueTest : public testing::Test {
 protected:
  void SetUp() override {
    fired.clear();
    log_contexts[LOG_CTX_LAUNCHD].level = LOG_LEVEL_WARN;
    logging_set_facility(LOG_FACILITY_STDERR);
  }
  void TearDown() override {
    timer_queue_free();
    log_contexts[LOG_CTX_LAUNCHD].level = LOG_LEVEL_OFF;
  }
  // The queue's messages while `body` runs.
  template <typename F>
  std::string logged(F body) {
    testing::internal::CaptureStderr();
    body();
    return testing::internal::GetCapturedStderr();
  }
};

TEST_F(TimerQueueTest, ATimerThatFiresTwiceBeforeTheLoopRunsIsQueuedOnce) {
  ASSERT_TRUE(timer_queue_init(8));
  std::string log = logged([] {
    timer_queue_push(7);
    timer_queue_push(3);
    timer_queue_push(7);
  });
  EXPECT_NE(log.find("timer already queued 0x7, resource starvation?"), std::string::npos) << log;
  EXPECT_EQ(timer_queue_drain(record), 2u);
  EXPECT_EQ(fired, (std::vector<int>{7, 3}));
  // Once run, the same timer is queued again.
  EXPECT_TRUE(timer_queue_empty());
  log = logged([] { timer_queue_push(7); });
  EXPECT_EQ(log, "");
  EXPECT_EQ(timer_queue_drain(record), 1u);
  EXPECT_EQ(fired, (std::vector<int>{7, 3, 7}));
}

TEST_F(TimerQueueTest, AFullQueueDropsWhatComesAndSaysSo) {
  ASSERT_TRUE(timer_queue_init(2));
  std::string log = logged([] {
    timer_queue_push(1);
    timer_queue_push(2);
    timer_queue_push(5);
  });
  EXPECT_NE(log.find("timer list overflow, interrupt storm?"), std::string::npos) << log;
  EXPECT_EQ(timer_queue_drain(record), 2u);
  EXPECT_EQ(fired, (std::vector<int>{1, 2}));
  // Room again once the loop emptied it.
  timer_queue_push(5);
  EXPECT_EQ(timer_queue_drain(record), 1u);
  EXPECT_EQ(fired.back(), 5);
}

TEST_F(TimerQueueTest, ItsSizeFollowsThePendingSignalLimit) {
  ASSERT_TRUE(timer_queue_init(0));
  // RLIMIT_SIGPENDING is in the thousands on any kernel: 100 distinct
  // timers all fit.
  for (int id = 1; id <= 100; ++id) timer_queue_push(id);
  EXPECT_EQ(timer_queue_drain(record), 100u);
}

}  // namespace
