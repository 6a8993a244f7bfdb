// The manager at bad moments: restarted during a restart delay, a program
// that ignores its stop signal, programs that outlive their definition or the
// manager, SIGHUP, a delayed first run, and descriptors running out while
// subscribers keep connecting, processes running out.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "harness.h"

namespace {

const std::string SERVICES = "/tmp/launchd/services/";
const std::string EVENTS = "/tmp/launchd/events/";
const std::string PERIODIC = "/tmp/launchd/periodic/";

// once.sh NAME: ends at once when /tmp/marks/NAME.quit exists (and removes
// it), else runs on.
const char ONCE_SCRIPT[] = R"sh(#!/bin/sh
f=/tmp/marks/$1
echo "start $$ $(date +%s%N)" >> $f
if [ -e $f.quit ]; then rm -f $f.quit; exit 0; fi
exec sleep 1000
)sh";

// stubborn.sh NAME: ignores SIGTERM.
const char STUBBORN_SCRIPT[] = R"sh(#!/bin/sh
trap '' TERM
echo "start $$ $(date +%s%N)" >> /tmp/marks/$1
while :; do sleep 1; done
)sh";

void prepare(void) {
  mkdir("/tmp/launchd", 0700);
  for (const std::string &dir : {SERVICES, EVENTS, PERIODIC}) mkdir(dir.c_str(), 0700);
  for (auto script : {std::make_pair("once.sh", ONCE_SCRIPT), std::make_pair("stubborn.sh", STUBBORN_SCRIPT)}) {
    std::string path = std::string("/tmp/bin/") + script.first;
    write_file(path, script.second);
    chmod(path.c_str(), 0755);
  }
}

size_t starts(const std::string &name) { return marker_lines(name, "start").size(); }

bool process_gone(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  size_t paren = stat.rfind(')');
  return paren == std::string::npos || stat.compare(paren + 2, 1, "Z") == 0;
}

TEST(LaunchdRestartDelay, OneProgramAcrossAManagerRestartAndRetriesCountFromTheStart) {
  LAUNCHD_E2E_REQUIRE();
  prepare();
  // The first run ends at once; its restart waits 1000 ms.
  write_file("/tmp/marks/dup.quit", "");
  write_file(SERVICES + "dup.json",
             "{\"task\":{\"command\":\"/tmp/bin/once.sh dup\",\"retryDelay\":500}}");
  launchd_process launchd;
  launchd.start();
  ASSERT_TRUE(launchd.wait_log("dup.json' (pid", 5000));
  ASSERT_TRUE(launchd.wait_log("exited, restarting", 5000)) << launchd.log();

  // The manager is restarted during the delay: one program runs afterwards.
  ASSERT_EQ(launchd.stop(), 0);
  launchd.start();
  ASSERT_TRUE(wait_for([] { return starts("dup") == 2; }, 5000)) << launchd.log();
  std::string running = marker_lines("dup", "start")[1][1];
  write_file(SERVICES + "slow.json",
             "{\"task\":{\"command\":\"/tmp/bin/mark.sh slow 0\",\"retryCount\":1,"
             "\"retryDelay\":6000}}");
  EXPECT_FALSE(wait_for([] { return starts("dup") > 2; }, 2500))
      << "a second copy started after the delay\n" << read_file("/tmp/marks/dup");
  EXPECT_EQ(read_file("/var/run/launchd/dup.json.pid"), running);

  // A delay of 6000 ms is not counted as running time: the retry count applies.
  EXPECT_TRUE(launchd.wait_log("slow.json' failed '1' times in a row", 10000)) << launchd.log();
  EXPECT_EQ(starts("slow"), 2u);
  EXPECT_EQ(launchd.count_log("setting retry count to 0"), 0) << launchd.log();
  EXPECT_EQ(launchd.stop(), 0);
}

TEST(LaunchdStop, AProgramIgnoringItsStopSignalIsKilledAfterAGrace) {
  LAUNCHD_E2E_REQUIRE();
  prepare();
  // One program adopted by a restarted manager, two children of it.
  write_file(SERVICES + "aswap.json", "{\"task\":{\"command\":\"/tmp/bin/stubborn.sh aswap\"}}");
  launchd_process launchd;
  launchd.start();
  ASSERT_TRUE(wait_for([] { return starts("aswap") == 1; }, 5000)) << launchd.log();
  ASSERT_EQ(launchd.stop(), 0);
  launchd.start();
  pid_t aswap = std::stoi(marker_lines("aswap", "start")[0][1]);
  ASSERT_TRUE(launchd.wait_log("is still running (pid " + std::to_string(aswap) + ")", 5000))
      << launchd.log();
  write_file(SERVICES + "gone.json", "{\"task\":{\"command\":\"/tmp/bin/stubborn.sh gone\"}}");
  write_file(SERVICES + "swap.json", "{\"task\":{\"command\":\"/tmp/bin/stubborn.sh swap\"}}");
  ASSERT_TRUE(wait_for([] { return starts("gone") == 1 && starts("swap") == 1; }, 5000))
      << launchd.log();
  pid_t gone = std::stoi(marker_lines("gone", "start")[0][1]);
  pid_t swap = std::stoi(marker_lines("swap", "start")[0][1]);

  // Removed, and replaced by another program: the old programs ignore SIGTERM.
  long long asked = now_ns();
  ASSERT_EQ(unlink((SERVICES + "gone.json").c_str()), 0);
  write_file(SERVICES + "swap.json", "{\"task\":{\"command\":\"/tmp/bin/mark.sh swapped 1000\"}}");
  write_file(SERVICES + "aswap.json", "{\"task\":{\"command\":\"/tmp/bin/mark.sh aswapped 1000\"}}");
  ASSERT_TRUE(wait_for([&] { return process_gone(gone) && process_gone(swap) && process_gone(aswap); },
                       10000))
      << "a program that ignores SIGTERM runs on\n" << launchd.log();
  EXPECT_GE((now_ns() - asked) / 1e9, 4.0) << "killed before its grace";
  EXPECT_TRUE(wait_for([] { return starts("swapped") == 1 && starts("aswapped") == 1; }, 3000))
      << "a replacement never started\n" << launchd.log();
  EXPECT_EQ(launchd.count_log("did not end after its stop signal, killing it"), 3);
  EXPECT_EQ(launchd.stop(), 0);
}

TEST(LaunchdLeftPrograms, OutputsAndDataFilesAreCleanedUpWithoutTheRecord) {
  LAUNCHD_E2E_REQUIRE();
  prepare();
  write_file(EVENTS + "left.json",
             "{\"task\":{\"command\":\"/tmp/bin/event.sh left hold\",\"events\":[\"left\"],"
             "\"output\":\"/tmp/left.txt\"}}");
  write_file(EVENTS + "outlive.json",
             "{\"task\":{\"command\":\"/tmp/bin/event.sh outlive hold\",\"events\":[\"outlive\"],"
             "\"output\":\"/tmp/outlive.txt\",\"errorOutput\":\"/tmp/outlive-err.txt\"}}");
  write_file(PERIODIC + "pleft.json",
             "{\"task\":{\"command\":\"/tmp/bin/event.sh pleft hold\",\"period\":\"100000\","
             "\"output\":\"/tmp/pleft.txt\"}}");
  launchd_process launchd;
  launchd.start();
  ASSERT_TRUE(launchd.wait_log("Register event service '" + EVENTS + "outlive.json'", 5000));
  ASSERT_TRUE(launchd.wait_log("Register event service '" + EVENTS + "left.json'", 5000));
  send_event_datagram("{\"event\":{\"name\":\"left\",\"data\":\"one\"}}");
  send_event_datagram("{\"event\":{\"name\":\"outlive\",\"data\":\"two\"}}");
  ASSERT_TRUE(wait_for([] { return starts("left") == 1 && starts("outlive") == 1 && starts("pleft") == 1; },
                       5000))
      << launchd.log();
  std::string left = marker_lines("left", "start")[0][1];
  std::string outlive = marker_lines("outlive", "start")[0][1];
  std::string pleft = marker_lines("pleft", "start")[0][1];
  ASSERT_TRUE(file_exists("/tmp/left.json.in." + left));
  ASSERT_TRUE(file_exists("/tmp/outlive.json.in." + outlive));

  // Definitions removed while their programs run.
  ASSERT_EQ(unlink((EVENTS + "left.json").c_str()), 0);
  ASSERT_EQ(unlink((PERIODIC + "pleft.json").c_str()), 0);
  ASSERT_TRUE(launchd.wait_log("Unregister periodic service '" + PERIODIC + "pleft.json'", 5000));
  ASSERT_TRUE(launchd.wait_log("Unregister event service '" + EVENTS + "left.json'", 5000));
  write_file("/tmp/marks/left.release", "");
  write_file("/tmp/marks/pleft.release", "");
  EXPECT_TRUE(wait_for([&] { return read_file("/tmp/left.txt") == "stdout of " + left + "\n"; }, 5000))
      << "output of a program whose definition went is not renamed";
  EXPECT_TRUE(wait_for([&] { return read_file("/tmp/pleft.txt") == "stdout of " + pleft + "\n"; }, 5000));
  EXPECT_FALSE(file_exists("/tmp/left.txt.out." + left));
  EXPECT_FALSE(file_exists("/tmp/left.json.in." + left)) << "data file left behind";

  // The manager ends while a program runs.
  ASSERT_EQ(launchd.stop(), 0);
  write_file("/tmp/marks/outlive.release", "");
  EXPECT_TRUE(wait_for([&] { return read_file("/tmp/outlive.txt") == "stdout of " + outlive + "\n"; },
                       5000))
      << "output of a program that outlived the manager is not renamed";
  EXPECT_TRUE(wait_for([&] { return !file_exists("/tmp/outlive.json.in." + outlive); }, 5000))
      << "data file left behind";
  EXPECT_EQ(read_file("/tmp/outlive-err.txt"), "stderr of " + outlive + "\n");
  EXPECT_FALSE(file_exists("/tmp/outlive.txt.out." + outlive));
}

TEST(LaunchdSignals, SighupIsIgnoredAndAFirstRunWaitsForThePeriod) {
  LAUNCHD_E2E_REQUIRE();
  prepare();
  write_file(SERVICES + "hup.json", "{\"task\":{\"command\":\"/tmp/bin/mark.sh hup 1000\"}}");
  launchd_process launchd;
  launchd.start();
  ASSERT_TRUE(wait_for([] { return starts("hup") == 1; }, 5000)) << launchd.log();
  ASSERT_EQ(kill(launchd.pid(), SIGHUP), 0);

  // Still at work after SIGHUP: periodic definitions written now are taken.
  long long written = now_ns();
  write_file(PERIODIC + "late.json",
             "{\"task\":{\"command\":\"/tmp/bin/mark.sh late 0\",\"period\":\"1500\","
             "\"delayFirstRun\":true}}");
  write_file(PERIODIC + "early.json",
             "{\"task\":{\"command\":\"/tmp/bin/mark.sh early 0\",\"period\":\"100000\"}}");
  ASSERT_TRUE(wait_for([] { return starts("early") == 1; }, 2000)) << launchd.log();
  ASSERT_TRUE(wait_for([] { return starts("late") == 1; }, 5000)) << launchd.log();
  double waited = (std::stoll(marker_lines("late", "start")[0][2]) - written) / 1e9;
  EXPECT_GE(waited, 1.4) << "the first run did not wait for the period";
  EXPECT_TRUE(launchd.running());
  EXPECT_EQ(starts("hup"), 1u);
  EXPECT_EQ(marker_lines("hup", "term").size(), 0u);
  EXPECT_EQ(launchd.stop(), 0);
}

// The manager's processor share and log growth over a 2-second window while a
// resource is short, printed as "<what>: X CPU seconds and Y log bytes per
// second"; `tick` runs every 50 ms of the window.
struct shortage_rates {
  double cpu_per_second, log_bytes_per_second;
  std::string logged;  // the log written during the window
};
shortage_rates measure_shortage(launchd_process &launchd, const char *what,
                                const std::function<void()> &tick = {}) {
  const double window = 2.0;
  double cpu = cpu_seconds(launchd.pid());
  size_t bytes = launchd.log().size();
  long long end = now_ns() + (long long)(window * 1e9);
  while (now_ns() < end) {
    if (tick) tick();
    sleep_ms(50);
  }
  shortage_rates rates;
  rates.cpu_per_second = (cpu_seconds(launchd.pid()) - cpu) / window;
  rates.logged = launchd.log().substr(bytes);
  rates.log_bytes_per_second = double(rates.logged.size()) / window;
  std::printf("%s: %.2f CPU seconds and %.0f log bytes per second\n", what, rates.cpu_per_second,
              rates.log_bytes_per_second);
  return rates;
}

TEST(LaunchdExhaustion, OutOfDescriptorsTheListenerRestsAndRecovers) {
  LAUNCHD_E2E_REQUIRE();
  prepare();
  launchd_process launchd;
  launchd.start();
  ASSERT_TRUE(wait_idle(launchd.pid(), 5000));
  struct rlimit saved;
  ASSERT_EQ(prlimit(launchd.pid(), RLIMIT_NOFILE, nullptr, &saved), 0);
  struct rlimit low = saved;
  low.rlim_cur = rlim_t(count_fds(launchd.pid()) + 3);
  ASSERT_EQ(prlimit(launchd.pid(), RLIMIT_NOFILE, &low, nullptr), 0);

  std::vector<std::unique_ptr<feed_client>> clients;
  // Three are taken; the others wait in the backlog (of 5).
  for (int i = 0; i < 6; ++i) {
    clients.emplace_back(new feed_client);
    ASSERT_TRUE(clients.back()->connect_feed());
  }
  ASSERT_TRUE(launchd.wait_log("failed feed subsriber accept: Too many open files", 5000))
      << launchd.log();
  shortage_rates rates = measure_shortage(launchd, "descriptors exhausted");
  EXPECT_LT(rates.cpu_per_second * 2, 0.5) << "the manager spins while descriptors are short";
  EXPECT_LT(rates.log_bytes_per_second, 1000) << "the warning floods the log";

  // Descriptors come back: queued and new subscribers are served.
  clients.clear();
  ASSERT_EQ(prlimit(launchd.pid(), RLIMIT_NOFILE, &saved, nullptr), 0);
  long long back = now_ns();
  feed_client reader;
  ASSERT_TRUE(reader.connect_feed());
  reader.subscribe({"recovered"});
  ASSERT_TRUE(launchd.wait_log("Subscribe client to 'recovered' event", 5000)) << launchd.log();
  send_event_datagram("{\"event\":{\"name\":\"recovered\"}}");
  std::string message;
  ASSERT_TRUE(reader.next(&message, 5000));
  std::printf("descriptors back: a new subscriber served after %.2f s\n", (now_ns() - back) / 1e9);
  EXPECT_TRUE(launchd.running());
  EXPECT_EQ(launchd.stop(), 0);
}

// Sets the soft process limit of `pid` from a process of its own user: this
// root may lack the capability to change another user's limits.
bool set_process_limit(pid_t pid, uid_t user, rlim_t soft) {
  pid_t helper = fork();
  if (helper == 0) {
    struct rlimit limit;
    _exit(setgid(user) == 0 && setuid(user) == 0 && prlimit(pid, RLIMIT_NPROC, nullptr, &limit) == 0 &&
                  (limit.rlim_cur = std::min(soft, limit.rlim_max),
                   prlimit(pid, RLIMIT_NPROC, &limit, nullptr) == 0)
              ? 0
              : 1);
  }
  int status = -1;
  return helper > 0 && waitpid(helper, &status, 0) == helper && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// The process limit does not hold for root: the manager runs as a user of
// its own here, owning its folders.
TEST(LaunchdExhaustion, OutOfProcessesStartsAreRetriedAndRecover) {
  LAUNCHD_E2E_REQUIRE();
  prepare();
  const uid_t user = 47211;
  for (const char *dir : {"/tmp/launchd", "/tmp/launchd/services", "/tmp/launchd/periodic",
                          "/tmp/launchd/events"})
    ASSERT_EQ(chown(dir, user, user), 0) << dir;
  mkdir("/var/run/launchd", 0700);
  ASSERT_EQ(chown("/var/run/launchd", user, user), 0);
  ASSERT_EQ(chmod("/var/run", 01777), 0);
  ASSERT_EQ(chmod("/tmp/marks", 01777), 0);
  launchd_process launchd;
  // Info level: debug lines of every timer firing would hide the rate.
  launchd.start("launchd*=info\nwatch=info\n", user);
  ASSERT_TRUE(wait_idle(launchd.pid(), 5000)) << launchd.log();
  // The manager is its user's only process: every fork fails.
  ASSERT_TRUE(set_process_limit(launchd.pid(), user, 1));
  // A quick retry count and delay: fork failures neither use up the one nor
  // let the other shrink.
  write_file(SERVICES + "nproc.json",
             "{\"task\":{\"command\":\"/tmp/bin/mark.sh nproc 1000\",\"retryCount\":1,"
             "\"retryDelay\":100}}");
  write_file(PERIODIC + "pnproc.json",
             "{\"task\":{\"command\":\"/tmp/bin/mark.sh pnproc 0\",\"period\":\"100\"}}");
  ASSERT_TRUE(launchd.wait_log("Register periodic service '" + PERIODIC + "pnproc.json'", 5000));
  ASSERT_TRUE(launchd.wait_log("Failed to fork process service - fork(): Resource temporarily", 5000))
      << launchd.log();
  shortage_rates rates = measure_shortage(launchd, "processes exhausted");
  EXPECT_LT(rates.cpu_per_second * 2, 0.5) << "the manager spins while processes are short";
  EXPECT_LT(rates.log_bytes_per_second, 1000) << "fork failures flood the log\n" << launchd.log();
  EXPECT_EQ(launchd.count_log("Failed to fork "), 1) << launchd.log();
  EXPECT_EQ(starts("nproc") + starts("pnproc"), 0u);

  // Processes come back: the service starts, and the periodic program runs.
  ASSERT_TRUE(set_process_limit(launchd.pid(), user, RLIM_INFINITY));
  long long back = now_ns();
  ASSERT_TRUE(wait_for([] { return starts("nproc") == 1; }, 10000))
      << "the service is never started again\n" << launchd.log();
  std::printf("processes back: the service started after %.2f s\n", (now_ns() - back) / 1e9);
  EXPECT_TRUE(wait_for([] { return starts("pnproc") >= 1; }, 5000)) << launchd.log();
  EXPECT_TRUE(launchd.running());
  EXPECT_EQ(launchd.stop(), 0);
}

// /tmp (a file system of its own here) shrunk to what it holds and filled
// up: the data and output files of started programs cannot be written.
TEST(LaunchdExhaustion, AFullTmpIsLoggedNowAndThenAndOutputsComeBack) {
  LAUNCHD_E2E_REQUIRE();
  prepare();
  write_file(EVENTS + "full.json",
             "{\"task\":{\"command\":\"/tmp/bin/event.sh full 0\",\"events\":[\"full\"],"
             "\"output\":\"/tmp/full.txt\",\"errorOutput\":\"/tmp/full-err.txt\"}}");
  write_file(PERIODIC + "pfull.json",
             "{\"task\":{\"command\":\"/tmp/bin/event.sh pfull 0\",\"period\":\"200\","
             "\"input\":\"/dev/null\",\"output\":\"/tmp/pfull.txt\","
             "\"errorOutput\":\"/tmp/pfull-err.txt\"}}");
  launchd_process launchd;
  launchd.start("launchd*=info\nwatch=info\n");
  ASSERT_TRUE(launchd.wait_log("Register event service '" + EVENTS + "full.json'", 5000));
  struct statvfs before;
  ASSERT_EQ(statvfs("/tmp", &before), 0);
  unsigned long long used_kb = (before.f_blocks - before.f_bfree) * before.f_frsize / 1024;
  std::string small = "size=" + std::to_string(used_kb + 512) + "k";
  std::string large = "size=" + std::to_string(before.f_blocks * before.f_frsize / 1024) + "k";
  // Space comes back however the test ends: later tests share this /tmp.
  struct space_back {
    std::string size;
    ~space_back() {
      unlink("/tmp/filler");
      mount(nullptr, "/tmp", nullptr, MS_REMOUNT, size.c_str());
    }
  } restore{large};
  ASSERT_EQ(mount(nullptr, "/tmp", nullptr, MS_REMOUNT, small.c_str()), 0) << std::strerror(errno);
  std::string block(65536, 'x');
  int filler = open("/tmp/filler", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(filler, 0);
  while (write(filler, block.data(), block.size()) > 0) {
  }
  close(filler);

  // Events keep coming while /tmp is full.
  shortage_rates rates = measure_shortage(launchd, "/tmp full", [] {
    send_event_datagram("{\"event\":{\"name\":\"full\",\"data\":\"some data\"}}");
  });
  EXPECT_LT(rates.cpu_per_second * 2, 0.5);
  EXPECT_LT(rates.log_bytes_per_second, 200) << rates.logged;
  EXPECT_NE(launchd.log().find("open(/tmp/full.json.in."), std::string::npos)
      << "the failure is never logged\n" << launchd.log();

  // Space comes back: the next event's program writes its output.
  unlink("/tmp/filler");
  ASSERT_EQ(mount(nullptr, "/tmp", nullptr, MS_REMOUNT, large.c_str()), 0) << std::strerror(errno);
  long long back = now_ns();
  send_event_datagram("{\"event\":{\"name\":\"full\",\"data\":\"again\"}}");
  ASSERT_TRUE(wait_for([] { return read_file("/tmp/full.txt").rfind("stdout of ", 0) == 0; }, 5000))
      << launchd.log();
  std::printf("/tmp back: an event program's output after %.2f s\n", (now_ns() - back) / 1e9);
  EXPECT_TRUE(wait_for([] { return read_file("/tmp/pfull.txt").rfind("stdout of ", 0) == 0; }, 5000));
  EXPECT_TRUE(launchd.running());
  EXPECT_EQ(launchd.stop(), 0);
}

}  // namespace
