// Process services run by the real `launchd`: initial scan, renames, one
// registration per batch, quick-exit restarts with their delays, the retry
// reset, replacement of a running program, and a restarted manager that
// finds a running program through its pid file.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "harness.h"

namespace {

const std::string SERVICES = "/tmp/launchd/services/";

std::string process_definition(const std::string &command) {
  return "{\"task\":{\"command\":\"" + command + "\"}}";
}

long long field_ns(const std::vector<std::string> &line) { return std::stoll(line.at(2)); }
double seconds_between(const std::vector<std::string> &a, const std::vector<std::string> &b) {
  return double(field_ns(b) - field_ns(a)) / 1e9;
}
size_t starts(const std::string &name) { return marker_lines(name, "start").size(); }

TEST(LaunchdProcessServices, LifeCycle) {
  LAUNCHD_E2E_REQUIRE();
  mkdir("/tmp/launchd", 0700);
  mkdir(SERVICES.c_str(), 0700);
  mkdir("/tmp/staging", 0755);
  // Written while the manager is down: found by the initial scan.
  write_file(SERVICES + "pre.json", process_definition("/tmp/bin/mark.sh pre 1000"));

  launchd_process launchd;
  launchd.start();
  ASSERT_TRUE(wait_for([] { return starts("pre") == 1; }, 5000)) << launchd.log();
  std::string pre_pid = marker_lines("pre", "start")[0][1];
  EXPECT_EQ(read_file("/var/run/launchd/pre.json.pid"), pre_pid);

  // Started now, checked at the end: quick exits and the 6-second reset.
  write_file(SERVICES + "quick.json", process_definition("/tmp/bin/mark.sh quick 0"));
  write_file(SERVICES + "phases.json", process_definition("/tmp/bin/phases.sh phases"));

  // Renaming a file in registers it; renaming it away stops its program.
  write_file("/tmp/staging/ren.json", process_definition("/tmp/bin/mark.sh ren 1000"));
  ASSERT_EQ(rename("/tmp/staging/ren.json", (SERVICES + "ren.json").c_str()), 0);
  ASSERT_TRUE(wait_for([] { return starts("ren") == 1; }, 5000)) << launchd.log();
  ASSERT_TRUE(wait_for([] { return file_exists("/var/run/launchd/ren.json.pid"); }, 2000));
  ASSERT_EQ(rename((SERVICES + "ren.json").c_str(), "/tmp/staging/ren2.json"), 0);
  EXPECT_TRUE(wait_for([] { return marker_lines("ren", "term").size() == 1; }, 5000))
      << launchd.log();
  EXPECT_TRUE(wait_for([] { return !file_exists("/var/run/launchd/ren.json.pid"); }, 2000));

  // Rewriting a running service's file: the old program gets the stop signal
  // and the new one starts only after the old one has ended.
  write_file(SERVICES + "repl.json", process_definition("/tmp/bin/mark.sh repl 1000 1 v1"));
  ASSERT_TRUE(wait_for([] { return starts("repl") == 1; }, 5000));
  write_file(SERVICES + "repl.json", process_definition("/tmp/bin/mark.sh repl 1000 0 v2"));
  ASSERT_TRUE(wait_for([] { return starts("repl") == 2; }, 8000)) << launchd.log();
  auto repl_starts = marker_lines("repl", "start");
  auto repl_ends = marker_lines("repl", "end");
  ASSERT_EQ(marker_lines("repl", "term").size(), 1u);
  ASSERT_GE(repl_ends.size(), 1u);
  EXPECT_EQ(repl_starts[1].at(3), "v2");
  EXPECT_GE(field_ns(repl_starts[1]), field_ns(repl_ends[0])) << "new program started too early";

  // Two writes in one batch of inotify events register the service once.
  kill(launchd.pid(), SIGSTOP);
  write_file(SERVICES + "twice.json", process_definition("/tmp/bin/mark.sh twice 1000 0 a"));
  write_file(SERVICES + "twice.json", process_definition("/tmp/bin/mark.sh twice 1000 0 b"));
  kill(launchd.pid(), SIGCONT);
  ASSERT_TRUE(wait_for([] { return starts("twice") == 1; }, 5000));
  // Written after both: once it is registered, a second registration of the
  // first would have shown.
  write_file(SERVICES + "barrier.json", process_definition("/tmp/bin/mark.sh barrier 1000"));
  ASSERT_TRUE(wait_for([] { return starts("barrier") == 1; }, 5000)) << launchd.log();
  EXPECT_EQ(starts("twice"), 1u);
  EXPECT_EQ(marker_lines("twice", "start")[0].at(3), "b");
  EXPECT_EQ(launchd.count_log("Register process service '/tmp/launchd/services/twice.json'"), 1);

  // A program that exits at once: four starts with the defaults, 2000 ms
  // before the first restart and 4000 ms before the later ones.
  ASSERT_TRUE(launchd.wait_log(
      "Process service '/tmp/launchd/services/quick.json' failed '3' times in a row", 20000))
      << launchd.log();
  auto quick = marker_lines("quick", "start");
  ASSERT_EQ(quick.size(), 4u);
  const double expected_gaps[] = {2.0, 4.0, 4.0};
  for (int i = 0; i < 3; ++i) {
    double gap = seconds_between(quick[size_t(i)], quick[size_t(i) + 1]);
    EXPECT_GE(gap, expected_gaps[i] - 0.1) << "restart " << i + 1;
    EXPECT_LT(gap, expected_gaps[i] + 1.0) << "restart " << i + 1;
  }

  // Two quick exits, then a run of 6 seconds: the retry count is reset, so
  // the next restart waits 2000 ms instead of 4000 ms.
  ASSERT_TRUE(wait_for([] { return starts("phases") == 4; }, 25000)) << launchd.log();
  auto phase_starts = marker_lines("phases", "start");
  auto phase_ends = marker_lines("phases", "end");
  ASSERT_GE(phase_ends.size(), 3u);
  double reset_gap = seconds_between(phase_ends[2], phase_starts[3]);
  EXPECT_GE(reset_gap, 1.9);
  EXPECT_LT(reset_gap, 3.5);
  // The time counts from the program's start: the restart delay before it
  // is not part of its run.
  std::string reset_line = "phases.json' (pid " + phase_starts[2][1] + ") has been running for ";
  std::string log = launchd.log();
  size_t at = log.find(reset_line);
  ASSERT_NE(at, std::string::npos) << log;
  size_t seconds = std::stoul(log.substr(at + reset_line.size()));
  EXPECT_GE(seconds, 6u);
  EXPECT_LT(seconds, 8u) << "the 4000 ms delay before the run was counted";
  EXPECT_NE(log.find("seconds: setting retry count to 0", at), std::string::npos);
  EXPECT_EQ(starts("quick"), 4u);

  // A restarted manager finds the running program through its pid file.
  EXPECT_EQ(launchd.stop(), 0);
  EXPECT_EQ(kill(std::stoi(pre_pid), 0), 0) << "programs keep running at shutdown";
  EXPECT_FALSE(file_exists("/var/run/launchd.evfeed.sock"));
  launchd.start();
  EXPECT_TRUE(launchd.wait_log("Process service '/tmp/launchd/services/pre.json' is still running "
                               "(pid " + pre_pid + "), not started",
                               5000))
      << launchd.log();
  // The decision was logged in place of a start; a later event proves it
  // stayed so.
  write_file(SERVICES + "after.json", process_definition("/tmp/bin/mark.sh after 1000"));
  ASSERT_TRUE(wait_for([] { return starts("after") == 1; }, 5000)) << launchd.log();
  EXPECT_EQ(starts("pre"), 1u);
  EXPECT_EQ(launchd.stop(), 0);
}

}  // namespace
