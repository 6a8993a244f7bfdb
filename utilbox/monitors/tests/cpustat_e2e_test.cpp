// `cpustat` against samples of "/proc/stat" that the test hands out one open
// at a time.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "monitor_env.h"

namespace {

// A "/proc/stat" text whose first line holds the seven figures and, as the
// kernel writes them, three more.
std::string stat_text(const std::vector<unsigned long long> &cpu) {
  std::string text = "cpu ";
  for (unsigned long long v : cpu) text += " " + std::to_string(v);
  // The cpu0, intr and ctxt lines only give the text the shape of a real file; every expected
  // figure depends on the first line alone.
  return text + " 0 0 0\ncpu0 1 2 3 4 5 6 7 0 0 0\nintr 5 1 2\nctxt 100\n";
}

struct cpustat_case {
  const char *what;
  std::vector<unsigned long long> before, after;  // user nice system idle iowait irq softirq
  // The line cpustat prints without "-l": six shares in percent, two decimals.
  const char *shares;
  // The line cpustat prints with "-l": load as a fraction, four decimals.
  const char *load;
};

// Each case's expected text follows from the deltas of `after` minus `before`. For "every column
// moves" the deltas are user 30, nice 10, system 20, idle 270, iowait 10, irq 10 and softirq 10, a
// total of 360. User is then 30/360 = 8.33 and irq is (10+10)/360 = 5.56. Load is the non-idle
// share, (360-270)/360 = 0.2500, so iowait counts as busy there.
const cpustat_case CASES[] = {
    {"every column moves",
     {100, 0, 50, 800, 10, 5, 5},
     {130, 10, 70, 1070, 20, 15, 15},
     "user: 8.33 niced: 2.78 sys: 5.56 idle: 75.00 iowait: 2.78 irq: 5.56",
     "0.2500"},
    {"thirds round half up and down",
     {0, 0, 0, 0, 0, 0, 0},
     {1, 0, 0, 2, 0, 0, 0},
     "user: 33.33 niced: 0.00 sys: 0.00 idle: 66.67 iowait: 0.00 irq: 0.00",
     "0.3333"},
    {"softirq counts as irq",
     {5, 5, 5, 5, 5, 5, 5},
     {5, 5, 5, 5, 5, 6, 8},
     "user: 0.00 niced: 0.00 sys: 0.00 idle: 0.00 iowait: 0.00 irq: 100.00",
     "1.0000"},
    {"iowait stepping back counts as nothing",
     {10, 0, 0, 10, 50, 0, 0},
     {11, 0, 0, 17, 40, 0, 0},
     "user: 12.50 niced: 0.00 sys: 0.00 idle: 87.50 iowait: 0.00 irq: 0.00",
     "0.1250"},
    {"no tick between the samples reads as idle",
     {7, 7, 7, 7, 7, 7, 7},
     {7, 7, 7, 7, 7, 7, 7},
     "user: 0.00 niced: 0.00 sys: 0.00 idle: 100.00 iowait: 0.00 irq: 0.00",
     "0.0000"},
    {"64-bit counters",
     {0, 0, 0, 10000000000000ULL, 0, 0, 0},
     {3, 0, 0, 10000000000001ULL, 0, 0, 0},
     "user: 75.00 niced: 0.00 sys: 0.00 idle: 25.00 iowait: 0.00 irq: 0.00",
     "0.7500"},
};
// Passed as "-c" so that cpustat ends by itself after the last case instead of waiting for more
// samples.
constexpr size_t CASE_COUNT = sizeof(CASES) / sizeof(CASES[0]);

class CpustatTest : public testing::Test {
 protected:
  // Later feeds assume the FIFO setup succeeded, so a failure there stops the test before cpustat
  // is started.
  void SetUp() override { ASSERT_EQ(m_fifo.error(), ""); }
  // Runs cpustat with `args`, handing out both samples of every case.
  std::vector<std::string> run_cases(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {"cpustat", "-c", std::to_string(CASE_COUNT)};
    argv.insert(argv.end(), args.begin(), args.end());
    background_program cpustat(argv);
    for (const cpustat_case &c : CASES) {
      // Every case hands out two samples in turn, so each printed result takes two opens of the
      // file. A negative return from `feed` marks a failed hand-out.
      EXPECT_GE(m_fifo.feed(cpustat.pid(), stat_text(c.before)), 0) << c.what;
      EXPECT_GE(m_fifo.feed(cpustat.pid(), stat_text(c.after)), 0) << c.what;
    }
    int status = cpustat.wait_exit();
    // Both the raw status and cpustat's standard error are printed, because a crash and an error
    // exit look alike otherwise.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << cpustat.err();
    EXPECT_EQ(cpustat.err(), "");
    return lines_of(cpustat.out());
  }
  procstat_fifo m_fifo{procstat_fifo::READS_FIRST_LINE};
};

TEST_F(CpustatTest, SharesOfEachColumn) {
  // "0.01" is the delay between the two samples of a result, kept short so that the six cases
  // finish quickly.
  std::vector<std::string> lines = run_cases({"0.01"});
  ASSERT_EQ(lines.size(), CASE_COUNT);
  for (size_t i = 0; i < CASE_COUNT; i++) EXPECT_EQ(lines[i], CASES[i].shares) << CASES[i].what;
}

TEST_F(CpustatTest, LoadOnly) {
  std::vector<std::string> lines = run_cases({"-l", "0.01"});
  ASSERT_EQ(lines.size(), CASE_COUNT);
  for (size_t i = 0; i < CASE_COUNT; i++) EXPECT_EQ(lines[i], CASES[i].load) << CASES[i].what;
}

// Three results half a second apart: each result sleeps the delay between
// its two samples (the times are those of the reads).
TEST_F(CpustatTest, CountAndHalfSecondDelay) {
  // Six samples give three results. Only idle moves between them, so each load is 0.0000.
  background_program cpustat({"cpustat", "-c", "3", "-l", "0.5"});
  std::vector<int64_t> opens;
  for (int i = 0; i < 6; i++)
    opens.push_back(m_fifo.feed(cpustat.pid(), stat_text({0, 0, 0, (unsigned long long)i * 10, 0, 0, 0})));
  int status = cpustat.wait_exit();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << cpustat.err();
  EXPECT_EQ(cpustat.out(), "0.0000\n0.0000\n0.0000\n");
  for (int i = 0; i < 6; i += 2) {
    ASSERT_GE(opens[i], 0);
    ASSERT_GE(opens[i + 1], 0);
    // With a delay of 0.5, the gap between the two opens of one result must be at least 490, which
    // leaves room for timer rounding.
    EXPECT_GE(opens[i + 1] - opens[i], 490) << "result " << i / 2 << " slept too little";
  }
}

TEST_F(CpustatTest, NegativeCountAndDelayAreTakenAsTheirSize) {
  // "-c -2" counts as 2, and "--" keeps "-0.01" from being taken as an option, giving a delay of
  // 0.01. Each result then sees user +1 and idle +0, so the load is 1.0000.
  background_program cpustat({"cpustat", "-l", "-c", "-2", "--", "-0.01"});
  for (int i = 0; i < 4; i++) ASSERT_GE(m_fifo.feed(cpustat.pid(), stat_text({(unsigned long long)i, 0, 0, 1, 0, 0, 0})), 0);
  int status = cpustat.wait_exit();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << cpustat.err();
  EXPECT_EQ(cpustat.out(), "1.0000\n1.0000\n");
}

// SIGINT while a result is being measured: that result is still printed,
// then cpustat ends with status 0.
TEST_F(CpustatTest, InterruptEndsAfterTheCurrentResult) {
  background_program cpustat({"cpustat", "-l", "0.2"});
  // The SIGINT handler has to be in place before the kill below, or the default action would end
  // cpustat without printing.
  ASSERT_TRUE(cpustat.wait_signal_handled(SIGINT));
  ASSERT_GE(m_fifo.feed(cpustat.pid(), stat_text({0, 0, 0, 0, 0, 0, 0})), 0);
  ASSERT_GE(m_fifo.feed(cpustat.pid(), stat_text({1, 0, 0, 3, 0, 0, 0})), 0);
  // This waits for the first result, 1 busy tick out of 4 = 0.2500, before the second result
  // starts.
  ASSERT_TRUE(cpustat.wait_out("\n"));
  ASSERT_GE(m_fifo.feed(cpustat.pid(), stat_text({1, 0, 0, 3, 0, 0, 0})), 0);
  // The signal arrives between the two samples of the second result. That result is still
  // completed: user +1 and idle +1 give 0.5000.
  kill(cpustat.pid(), SIGINT);
  ASSERT_GE(m_fifo.feed(cpustat.pid(), stat_text({2, 0, 0, 4, 0, 0, 0})), 0);
  int status = cpustat.wait_exit();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(cpustat.out(), "0.2500\n0.5000\n");
}

// What `stats` reads: "cpustat -l" redirected into "/var/run/cpustat", one
// line per result, there as soon as the result is known.
TEST_F(CpustatTest, LoadFileForStats) {
  // The prepare function runs in the child before cpustat starts, so standard output is the file
  // rather than a pipe.
  background_program cpustat({"cpustat", "-l", "0.01"}, [] {
    int fd = open("/var/run/cpustat", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, STDOUT_FILENO);
  });
  ASSERT_GE(m_fifo.feed(cpustat.pid(), stat_text({0, 0, 0, 0, 0, 0, 0})), 0);
  ASSERT_GE(m_fifo.feed(cpustat.pid(), stat_text({1, 0, 0, 3, 0, 0, 0})), 0);
  // The third open starts the second result, which proves that the first line was already written
  // to the file and not held in a buffer.
  ASSERT_GE(m_fifo.feed(cpustat.pid(), stat_text({1, 0, 0, 3, 0, 0, 0})), 0);
  // cpustat now waits for its next sample: the first result is in the file.
  EXPECT_EQ(read_text("/var/run/cpustat"), "0.2500\n");
  // From {1,0,0,3} to {3,0,0,3} is user +2 with no idle, so the load is 1.0000.
  ASSERT_GE(m_fifo.feed(cpustat.pid(), stat_text({3, 0, 0, 3, 0, 0, 0})), 0);
  ASSERT_GE(m_fifo.feed(cpustat.pid(), stat_text({3, 0, 0, 3, 0, 0, 0})), 0);
  EXPECT_EQ(read_text("/var/run/cpustat"), "0.2500\n1.0000\n");
}

TEST(CpustatRealTest, LoadOfThisMachineIsAFraction) {
  // This reads the real "/proc/stat", so only the format and the range of the result are checked.
  child_result result = run_program(utilbox(), {"cpustat", "-l", "-c", "2", "0.05"});
  ASSERT_TRUE(result.exited(0)) << result.err;
  std::vector<std::string> lines = lines_of(result.out);
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string &line : lines) {
    EXPECT_THAT(line, testing::MatchesRegex("[01]\\.[0-9]{4}"));
    EXPECT_LE(std::stod(line), 1.0);
  }
}

constexpr const char USAGE[] =
    "Usage: cpustat [-h] [-l] [-c count] [delay]\n"
    "\t-c count -- how many results to display (default: infinity)\n"
    "\t-l       -- display only cpu load\n"
    "\t-h       -- display this and exit\n";

TEST(CpustatOptionsTest, UsageAndErrors) {
  // An unknown option or "-c" without its value prints the usage on standard output and exits with
  // 0. Bad numbers and extra arguments exit with 1 and print to standard error.
  expect_answers({
      {{"cpustat", "-h"}, 0, USAGE, ""},
      {{"cpustat", "-x"}, 0, USAGE, ""},
      {{"cpustat", "-c"}, 0, USAGE, ""},
      {{"cpustat", "-c", "many"}, 1, "", "Cannot parse 'many' as number.\n"},
      {{"cpustat", "soon"}, 1, "", "Cannot parse 'soon' as number.\n"},
      {{"cpustat", "1", "2"}, 1, "", "too many arguments given.\n"},
  });
}

TEST(CpustatFailuresTest, UnreadableProcStat) {
  temp_dir dir;
  std::string garbage = dir.write("stat", "procs_running 3\n");
  child_result result = run_program(utilbox(), {"cpustat", "-c", "1"}, [&] {
    // The bind mount stays inside the child's own mount namespace. A first line without the cpu
    // figures makes the parse fail. Exit code 99 marks a failed setup, which the exited(1) check
    // then reports.
    if (unshare(CLONE_NEWNS) != 0 || mount(garbage.c_str(), "/proc/stat", nullptr, MS_BIND, nullptr) != 0)
      _exit(99);
  });
  EXPECT_TRUE(result.exited(1));
  EXPECT_THAT(result.err, testing::EndsWith("fscanf() failed\n"));

  result = run_program(utilbox(), {"cpustat", "-c", "1"}, [&] {
    // A tmpfs over "/proc" hides "/proc/stat" altogether, so opening it fails with ENOENT and the
    // parse is never reached.
    if (unshare(CLONE_NEWNS) != 0 || mount("tmpfs", "/proc", "tmpfs", 0, nullptr) != 0) _exit(99);
  });
  EXPECT_TRUE(result.exited(1));
  EXPECT_EQ(result.err, "fopen() failed: No such file or directory (2)\n");
}

}  // namespace
