// The "/proc/stat" figures shared by `cpustat` and `watchirq`.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "procstat.h"

namespace {

// The aggregate line is "cpu" followed by two spaces; fields past the seventh are allowed.
TEST(ProcstatTest, CpuLine) {
  procstat_cpu cpu;
  ASSERT_TRUE(procstat_parse_cpu("cpu  1 2 3 4 5 6 7 8 9 10\n", &cpu));
  EXPECT_EQ(cpu.user, 1u);
  EXPECT_EQ(cpu.nice, 2u);
  EXPECT_EQ(cpu.system, 3u);
  EXPECT_EQ(cpu.idle, 4u);
  EXPECT_EQ(cpu.iowait, 5u);
  EXPECT_EQ(cpu.irq, 6u);
  EXPECT_EQ(cpu.softirq, 7u);
  // Rejected: a per-CPU line, only six numbers, a word that is not a number, another key, and
  // empty text.
  for (const char *bad : {"cpu0 1 2 3 4 5 6 7\n", "cpu  1 2 3 4 5 6\n", "cpu  1 2 x 4 5 6 7\n", "intr 1 2\n", ""})
    EXPECT_FALSE(procstat_parse_cpu(bad, &cpu)) << bad;
}

TEST(ProcstatTest, CounterLines) {
  struct {
    const char *values;
    size_t max;
    int count;
    std::vector<uint64_t> numbers;
    const char *bad;  // the first word that is no number
  } cases[] = {
      {"10 4 0 7\n", 8, 4, {10, 4, 0, 7}, nullptr},
      {"  10\t4  \n", 8, 2, {10, 4}, nullptr},
      {"1 2 3 4 5", 3, 3, {1, 2, 3}, nullptr},
      {"18446744073709551615", 1, 1, {18446744073709551615ULL}, nullptr},
      {"\n", 4, 0, {}, nullptr},
      {"5 x7 9", 4, -1, {}, "x7"},
      {"5 -1", 4, -1, {}, "-1"},
      {"5 +1", 4, -1, {}, "+1"},
      {"18446744073709551616 1", 4, -1, {}, "18446744073709551616"},
      {"1 2 3x", 2, 2, {1, 2}, nullptr},  // words past the limit are not read
  };
  // Eight slots cover every max used; a count of -1 means that bad holds the text and length of
  // the offending word.
  for (const auto &c : cases) {
    uint64_t out[8] = {};
    procstat_word bad = {};
    int count = procstat_parse_counters(c.values, out, c.max, &bad);
    EXPECT_EQ(count, c.count) << c.values;
    if (c.bad != nullptr) {
      EXPECT_EQ(std::string(bad.text, bad.length), c.bad) << c.values;
    } else {
      // Only the first count values are compared, so a count of 0 expects an empty vector.
      EXPECT_EQ(std::vector<uint64_t>(out, out + (count > 0 ? count : 0)), c.numbers) << c.values;
    }
  }
}

// A wrap is assumed only when before fits in 32 bits: 4294967290 to 4 gives 6 + 4 = 10. A value
// above 2^32 going back counts as a reset, which gives 0.
TEST(ProcstatTest, CounterDelta) {
  struct {
    uint64_t before, after, delta;
  } cases[] = {
      {10, 25, 15},
      {7, 7, 0},
      {4294967290u, 4, 10},                    // a 32-bit counter wrapped
      {5000000000ULL, 20, 0},                  // a 64-bit counter went back: reset
      {1ULL << 40, (1ULL << 40) + 3, 3},
  };
  for (const auto &c : cases) EXPECT_EQ(procstat_counter_delta(c.before, c.after), c.delta) << c.before;
}

TEST(ProcstatTest, IdleShare) {
  // From a to b, user rises by 1 and idle by 3, so the total is 4 and the idle share is 3/4; no
  // movement at all counts as fully idle.
  procstat_cpu a = {1, 1, 1, 1, 1, 1, 1}, b = {2, 1, 1, 4, 1, 1, 1};
  procstat_cpu_delta d = procstat_cpu_between(a, b);
  EXPECT_EQ(d.total, 4u);
  EXPECT_DOUBLE_EQ(procstat_idle_share(d), 0.75);
  EXPECT_DOUBLE_EQ(procstat_idle_share(procstat_cpu_between(a, a)), 1.0);
}

}  // namespace
