// Lost inotify events: when the kernel's queue overflows while the manager is
// busy, it scans the definition folders again so that no change is lost, and
// leaves the services that did not change running.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

#include "harness.h"

namespace {

const std::string SERVICES = "/tmp/launchd/services/";
const std::string PERIODIC = "/tmp/launchd/periodic/";

size_t count(const std::string &name, const std::string &word) {
  return marker_lines(name, word).size();
}

TEST(LaunchdWatch, QueueOverflowScansTheFoldersAgain) {
  LAUNCHD_E2E_REQUIRE();
  long queue_max = 0;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queue_max;
  ASSERT_GT(queue_max, 0);
  mkdir("/tmp/launchd", 0700);
  mkdir(SERVICES.c_str(), 0700);
  mkdir(PERIODIC.c_str(), 0700);
  write_file(SERVICES + "keep.json", "{\"task\":{\"command\":\"/tmp/bin/mark.sh keep 1000\"}}");
  write_file(SERVICES + "gone.json", "{\"task\":{\"command\":\"/tmp/bin/mark.sh gone 1000\"}}");
  write_file(PERIODIC + "noise-a", "x");
  write_file(PERIODIC + "noise-b", "x");
  launchd_process launchd;
  launchd.start();
  ASSERT_TRUE(wait_for([] { return count("keep", "start") == 1 && count("gone", "start") == 1; },
                       5000))
      << launchd.log();

  // While the manager does not read, fill the queue (alternating files so
  // that the kernel cannot merge the events), then make the changes whose
  // events the full queue drops.
  ASSERT_EQ(kill(launchd.pid(), SIGSTOP), 0);
  for (long i = 0; i <= queue_max + 16; ++i)
    chmod((PERIODIC + (i % 2 ? "noise-a" : "noise-b")).c_str(), i % 4 < 2 ? 0600 : 0644);
  ASSERT_EQ(unlink((SERVICES + "gone.json").c_str()), 0);
  write_file(SERVICES + "new.json", "{\"task\":{\"command\":\"/tmp/bin/mark.sh new 1000\"}}");
  ASSERT_EQ(kill(launchd.pid(), SIGCONT), 0);

  EXPECT_TRUE(launchd.wait_log("inotify event queue overflow", 10000)) << launchd.log();
  EXPECT_TRUE(wait_for([] { return count("new", "start") == 1; }, 10000))
      << "a definition written during the overflow was lost";
  EXPECT_TRUE(wait_for([] { return count("gone", "term") == 1; }, 10000))
      << "a definition removed during the overflow still runs";
  EXPECT_EQ(count("keep", "start"), 1u) << "an unchanged service was restarted";
  EXPECT_EQ(count("keep", "term"), 0u);
  EXPECT_EQ(launchd.stop(), 0);
}

// Events of a folder removed meanwhile are among the lost ones: the scan
// makes the folder again and watches it.
TEST(LaunchdWatch, QueueOverflowAfterAFolderWasRemoved) {
  LAUNCHD_E2E_REQUIRE();
  long queue_max = 0;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queue_max;
  ASSERT_GT(queue_max, 0);
  mkdir("/tmp/launchd", 0700);
  mkdir(SERVICES.c_str(), 0700);
  mkdir(PERIODIC.c_str(), 0700);
  write_file(PERIODIC + "noise-a", "x");
  write_file(PERIODIC + "noise-b", "x");
  launchd_process launchd;
  launchd.start();
  ASSERT_TRUE(wait_idle(launchd.pid(), 5000));

  ASSERT_EQ(kill(launchd.pid(), SIGSTOP), 0);
  for (long i = 0; i <= queue_max + 16; ++i)
    chmod((PERIODIC + (i % 2 ? "noise-a" : "noise-b")).c_str(), i % 4 < 2 ? 0600 : 0644);
  ASSERT_EQ(rmdir(SERVICES.c_str()), 0);
  ASSERT_EQ(kill(launchd.pid(), SIGCONT), 0);

  ASSERT_TRUE(launchd.wait_log("inotify event queue overflow", 10000)) << launchd.log();
  ASSERT_TRUE(wait_for([] { return file_exists(SERVICES); }, 5000));
  write_file(SERVICES + "after.json", "{\"task\":{\"command\":\"/tmp/bin/mark.sh after 1000\"}}");
  EXPECT_TRUE(wait_for([] { return count("after", "start") == 1; }, 5000))
      << "the folder made again is not watched\n" << launchd.log();
  EXPECT_TRUE(launchd.running());
  EXPECT_EQ(launchd.stop(), 0);
}

}  // namespace
