// Process services whose pid files outlive the manager or the program: a
// program adopted from its pid file is watched until it ends, and a pid file
// never makes the manager adopt (or later signal) an unrelated process.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "harness.h"

namespace {

const std::string SERVICES = "/tmp/launchd/services/";

size_t count(const std::string &name, const std::string &word) {
  return marker_lines(name, word).size();
}

void prepare_dirs(void) {
  mkdir("/tmp/launchd", 0700);
  mkdir(SERVICES.c_str(), 0700);
}

std::string proc_state(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  size_t paren = stat.rfind(')');
  return paren == std::string::npos ? "" : stat.substr(paren + 2, 1);
}

TEST(LaunchdAdoptedPrograms, RewriteAndEndAreSeenWithoutSigchld) {
  LAUNCHD_E2E_REQUIRE();
  prepare_dirs();
  write_file(SERVICES + "adopt.json",
             "{\"task\":{\"command\":\"/tmp/bin/mark.sh adopt 1000 0 v1\"}}");
  launchd_process launchd;
  launchd.start();
  ASSERT_TRUE(wait_for([] { return count("adopt", "start") == 1; }, 5000)) << launchd.log();
  std::string v1 = marker_lines("adopt", "start")[0][1];

  // A new manager adopts the running program from its pid file.
  ASSERT_EQ(launchd.stop(), 0);
  launchd.start();
  ASSERT_TRUE(launchd.wait_log("is still running (pid " + v1 + "), not started", 5000))
      << launchd.log();

  // Rewriting the definition stops the adopted program and starts the new one.
  write_file(SERVICES + "adopt.json",
             "{\"task\":{\"command\":\"/tmp/bin/mark.sh adopt 1000 0 v2\"}}");
  ASSERT_TRUE(wait_for([] { return count("adopt", "term") == 1; }, 5000)) << launchd.log();
  ASSERT_TRUE(wait_for([] { return count("adopt", "start") == 2; }, 10000))
      << "the new program never started\n" << launchd.log();
  auto second = marker_lines("adopt", "start")[1];
  EXPECT_EQ(second.at(3), "v2");
  ASSERT_TRUE(wait_for([&] { return read_file("/var/run/launchd/adopt.json.pid") == second[1]; }, 2000));
  // Idle again: the ended program's descriptor is out of the epoll set.
  double cpu = cpu_seconds(launchd.pid());
  sleep_ms(1000);  // the measured window
  EXPECT_LT(cpu_seconds(launchd.pid()) - cpu, 0.3) << "the manager spins";

  // An adopted program that ends by itself is restarted like a child.
  ASSERT_EQ(launchd.stop(), 0);
  launchd.start();
  ASSERT_TRUE(launchd.wait_log("is still running (pid " + second[1] + "), not started", 5000))
      << launchd.log();
  kill(std::stoi(second[1]), SIGTERM);
  EXPECT_TRUE(wait_for([] { return count("adopt", "start") == 3; }, 10000))
      << "the adopted program's end was not seen\n" << launchd.log();
  EXPECT_EQ(launchd.stop(), 0);
}

TEST(LaunchdAdoptedPrograms, StalePidFilesAdoptNothing) {
  LAUNCHD_E2E_REQUIRE();
  prepare_dirs();
  launchd_process launchd;
  launchd.start();

  // Giving up removes the pid file: its pid may go to any process.
  write_file(SERVICES + "giveup.json",
             "{\"task\":{\"command\":\"/tmp/bin/mark.sh giveup 0\",\"retryCount\":1,"
             "\"retryDelay\":100}}");
  ASSERT_TRUE(launchd.wait_log("giveup.json' failed '1' times in a row", 10000)) << launchd.log();
  EXPECT_TRUE(wait_for([] { return !file_exists("/var/run/launchd/giveup.json.pid"); }, 2000))
      << "pid file of a service that gave up is left behind";

  // A pid file naming an unrelated process: the service starts its own
  // program, and unregistering it leaves the unrelated process alone.
  pid_t unrelated = fork();
  if (unrelated == 0) {
    execl("/bin/sleep", "sleep", "1000", nullptr);
    _exit(127);
  }
  ASSERT_GT(unrelated, 0);
  mkdir("/var/run/launchd", 0700);
  write_file("/var/run/launchd/stale.json.pid", std::to_string(unrelated));
  write_file(SERVICES + "stale.json", "{\"task\":{\"command\":\"/tmp/bin/mark.sh stale 1000\"}}");
  EXPECT_TRUE(wait_for([] { return count("stale", "start") == 1; }, 5000))
      << "an unrelated pid was adopted\n" << launchd.log();
  ASSERT_EQ(unlink((SERVICES + "stale.json").c_str()), 0);
  ASSERT_TRUE(wait_for([] { return count("stale", "term") == 1; }, 5000)) << launchd.log();
  EXPECT_EQ(proc_state(unrelated), "S") << "the unrelated process was signalled";
  kill(unrelated, SIGKILL);
  waitpid(unrelated, nullptr, 0);
  EXPECT_EQ(launchd.stop(), 0);
}

}  // namespace
