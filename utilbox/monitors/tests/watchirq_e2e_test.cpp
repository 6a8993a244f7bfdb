// `watchirq` against interface counters moved by frames over the test's
// veth pair, and interrupt counters of a "/proc/stat" the test hands out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "monitor_env.h"

namespace {

// A "/proc/stat" with the given interrupt counters (total first) and
// context switches.
std::string stat_text(const std::vector<unsigned long long> &intr, unsigned long long ctxt,
                      const std::vector<unsigned long long> &cpu = {0, 0, 0, 0, 0, 0, 0}) {
  std::string text = "cpu ";
  for (unsigned long long v : cpu) text += " " + std::to_string(v);
  text += " 0 0 0\ncpu0 0 0 0 0 0 0 0 0 0 0\nintr";
  for (unsigned long long v : intr) text += " " + std::to_string(v);
  return text + "\nctxt " + std::to_string(ctxt) + "\nbtime 1700000000\nprocesses 10\n";
}

// 1 + 200 counters: the total and interrupts 0 to 199.
std::vector<unsigned long long> intr_counters(unsigned long long total) {
  std::vector<unsigned long long> intr(201, 0);
  intr[0] = total;
  intr[1 + 3] = 4294967290ULL;
  return intr;
}

int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

TEST(WatchirqTest, InterruptAndContextSwitchRates) {
  procstat_fifo fifo(procstat_fifo::READS_TO_END);
  ASSERT_EQ(fifo.error(), "");
  background_program watchirq({"watchirq", "-n", "ignored", "1"});
  std::vector<unsigned long long> s0 = intr_counters(1000), s1 = s0, s2;
  s1[0] = 1600;
  s1[1 + 0] += 100;    // interrupt 0
  s1[1 + 127] += 7;    // the last one shown
  s1[1 + 128] += 500;  // beyond the first 128: not shown
  s2 = s1;
  s2[0] += 10;
  s2[1 + 3] = 4;  // a 32-bit counter wrapped: moved by 10
  ASSERT_GE(fifo.feed(watchirq.pid(), stat_text(s0, 5000)), 0);
  // The second sample is slow: the third comes 400 ms late.
  ASSERT_GE(fifo.feed(watchirq.pid(), stat_text(s1, 7500), 1400), 0);
  ASSERT_GE(fifo.feed(watchirq.pid(), stat_text(s2, 7501)), 0);
  ASSERT_TRUE(watchirq.wait_out("\n", 3)) << watchirq.out() << watchirq.err();
  std::vector<std::string> lines = lines_of(watchirq.out());
  ASSERT_EQ(lines.size(), 3u) << watchirq.out();
  EXPECT_EQ(lines[0], " IRQ0:100 IRQ127:7 total: 600, ctxs: 2500");
  int delayed = -1;
  ASSERT_EQ(std::sscanf(lines[1].c_str(), "delayed %dms", &delayed), 1) << lines[1];
  EXPECT_GE(delayed, 400);
  EXPECT_LT(delayed, 1000) << "a longer delay would change the whole seconds below";
  EXPECT_EQ(lines[2], " IRQ3:10 total: 10, ctxs: 1");
  EXPECT_EQ(watchirq.err(), "");
}

// The expected line for traffic over `seconds` whole seconds.
std::string traffic_line(unsigned tx_packets, unsigned rx_packets, double tx_bytes, double rx_bytes,
                         int seconds, const char *drops = "") {
  double tx = tx_bytes * 8 / (seconds * 1048576.0), rx = rx_bytes * 8 / (seconds * 1048576.0);
  char line[256];
  std::snprintf(line, sizeof(line), " TX(p): %u RX(p): %u SUM: %.2fMbps, TX: %.2fMbps, RX: %.2fMbps%s",
                tx_packets / seconds, rx_packets / seconds, tx + rx, tx, rx, drops);
  return line;
}

// Waits for the next rate line and returns it with the whole seconds it
// covers (a "delayed" line before it tells a longer period).
std::string next_rate_line(background_program &watchirq, int *seconds, size_t *seen) {
  EXPECT_TRUE(watchirq.wait_out(" TX(p):", (int)*seen + 1)) << watchirq.out();
  std::vector<std::string> lines = lines_of(watchirq.out());
  size_t count = 0;
  *seconds = 1;
  for (size_t i = 0; i < lines.size(); i++) {
    if (lines[i].rfind(" TX(p):", 0) != 0) continue;
    if (count++ < *seen) continue;
    int late = 0;
    if (i > 0 && std::sscanf(lines[i - 1].c_str(), "delayed %dms", &late) == 1) *seconds = (1000 + late) / 1000;
    (*seen)++;
    return lines[i];
  }
  return "";
}

TEST(WatchirqTest, InterfaceRatesAndDrops) {
  background_program watchirq({"watchirq", "-i", "tva0"});
  size_t seen = 0;
  int seconds = 1;
  std::string line = next_rate_line(watchirq, &seconds, &seen);
  EXPECT_EQ(line, traffic_line(0, 0, 0, 0, seconds));

  // 100 frames of 1000 bytes out of tva0, 50 of 500 bytes into it.
  ASSERT_TRUE(send_frames("tva0", 100, 1000));
  ASSERT_TRUE(send_frames("tvb0", 50, 500));
  line = next_rate_line(watchirq, &seconds, &seen);
  EXPECT_EQ(line, traffic_line(100, 50, 100000, 25000, seconds));
  EXPECT_EQ(traffic_line(100, 50, 100000, 25000, 1),
            " TX(p): 100 RX(p): 50 SUM: 0.95Mbps, TX: 0.76Mbps, RX: 0.19Mbps");

  // With its peer down, tva0 drops what it sends.
  ASSERT_EQ(std::system("ip link set tvb0 down"), 0);
  ASSERT_TRUE(send_frames("tva0", 6, 100));
  line = next_rate_line(watchirq, &seconds, &seen);
  EXPECT_EQ(line, traffic_line(0, 0, 0, 0, seconds, seconds == 1 ? " TX(d): 6 RX(d): 0" : " TX(d): 3 RX(d): 0"));
  ASSERT_EQ(std::system("ip link set tvb0 up"), 0);
  EXPECT_EQ(watchirq.err(), "");
}

// An interface made anew starts its 64-bit counters at 0: that step back is
// a reset, which moved nothing, never a 32-bit wrap. Printed and logged alike.
TEST(WatchirqTest, InterfaceMadeAnewIsNoWrap) {
  const char *make = "ip link add tvr0 type veth peer name tvr1 && ip link set tvr0 up && ip link set tvr1 up";
  ASSERT_EQ(std::system(make), 0);
  ASSERT_TRUE(send_frames("tvr0", 20, 1000));
  temp_dir dir;
  std::string log = dir.file("irq.log");
  background_program printing({"watchirq", "-i", "tvr0"});
  background_program logging({"watchirq", "-i", "tvr0", "-o", log});
  size_t seen = 0;
  int seconds = 1;
  EXPECT_EQ(next_rate_line(printing, &seconds, &seen), traffic_line(0, 0, 0, 0, seconds));
  ASSERT_EQ(std::system((std::string("ip link del tvr0 && ") + make).c_str()), 0);
  // The samples around the re-creation: the interface gone (its last figures
  // kept), then back with every counter at 0.
  size_t printed_then = seen;
  for (int i = 0; i < 3; i++)
    EXPECT_EQ(next_rate_line(printing, &seconds, &seen), traffic_line(0, 0, 0, 0, seconds)) << printing.out();
  int64_t end = now_ms() + 20000;
  while (lines_of(read_text(log)).size() < 5 && now_ms() < end) usleep(5000);
  std::vector<std::string> lines = lines_of(read_text(log));
  ASSERT_GE(lines.size(), 5u) << read_text(log);
  for (size_t i = 1; i < lines.size(); i++) {
    unsigned stamp, tx, rx;
    double sum;
    ASSERT_EQ(std::sscanf(lines[i].c_str(), "%u %u %u %lf", &stamp, &tx, &rx, &sum), 4) << lines[i];
    EXPECT_EQ(tx, 0u) << read_text(log);
    EXPECT_EQ(rx, 0u) << read_text(log);
    EXPECT_EQ(sum, 0.0) << read_text(log);
  }
  EXPECT_EQ(seen, printed_then + 3);
  EXPECT_EQ(printing.err(), "");
  EXPECT_EQ(logging.err(), "");
  std::system("ip link del tvr0");
}

// Log lines with the CPU idle share, and a rotation at the given size:
// header and line both have 75 bytes, so at 200 bytes the third line starts
// a new file.
TEST(WatchirqTest, LogFileAndRotation) {
  procstat_fifo fifo(procstat_fifo::READS_TO_END);
  ASSERT_EQ(fifo.error(), "");
  temp_dir dir;
  std::string log = dir.file("irq.log");
  background_program watchirq({"watchirq", "-i", "tva0", "-o", log, "-r", "200", "1"});
  const std::string header =
      "#        time          TX(p)/s RX(p)/s     SUM  TX,Mbps  RX,Mbps    idle,%\n";
  for (int period = 0; period < 3; period++) {
    ASSERT_GE(fifo.feed(watchirq.pid(), stat_text({0}, 0, {10, 0, 0, 30, 0, 0, 0})), 0);
    ASSERT_GE(fifo.feed(watchirq.pid(), stat_text({0}, 0, {11, 0, 0, 33, 0, 0, 0})), 0);
  }
  int64_t end = now_ms() + 20000;
  while (lines_of(read_text(log)).size() < 2 && now_ms() < end) usleep(5000);
  std::vector<std::string> rotated = lines_of(read_text(log + ".1"));
  std::vector<std::string> current = lines_of(read_text(log));
  ASSERT_EQ(rotated.size(), 3u) << read_text(log + ".1");
  ASSERT_EQ(current.size(), 2u) << read_text(log);
  EXPECT_EQ(rotated[0] + "\n", header);
  EXPECT_EQ(current[0] + "\n", header);
  for (const std::string &line : {rotated[1], rotated[2], current[1]}) {
    unsigned stamp = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%u", &stamp), 1) << line;
    EXPECT_LE(std::labs((long)std::time(nullptr) - (long)stamp), 30);
    char want[128];
    std::snprintf(want, sizeof(want), "%13u %16u %7u %7.2f %8.2f %8.2f %9.2f", stamp, 0u, 0u, 0.0, 0.0, 0.0, 75.0);
    EXPECT_EQ(line, want);
  }
  EXPECT_THAT(watchirq.out(), testing::Not(testing::HasSubstr("TX(p)"))) << "with -o, rates go to the log";
}

TEST(WatchirqOptionsTest, CommandLineAndInputErrors) {
  expect_answers({
      {{"watchirq", "-i", "nosuch0"}, 1, "", "Unknown interface 'nosuch0'.\n"},
      {{"watchirq", "-i", "a-very-long-name0"}, 1, "", "Invalid interface name length 'a-very-long-name0'.\n"},
      {{"watchirq", "soon"}, 1, "", "Cannot parse 'soon' as number.\n"},
      {{"watchirq", "-r", "big", "1"}, 1, "", "Cannot parse 'big' as number.\n"},
      {{"watchirq", "-o", "/nonexistent/dir/irq.log", "1"}, 1, "", "can't create output /nonexistent/dir/irq.log file\n"},
  });
  child_result result = run_program(utilbox(), {"watchirq", "1", "2", "3"});
  EXPECT_EQ(exit_code(result.status), 1);
  EXPECT_THAT(result.err, testing::MatchesRegex("invalid extra option '2'\ninvalid extra option '3'\n"
                                                "watchirq\\[[0-9]+\\]: too many arguments given.\n"));
  EXPECT_EQ(exit_code(run_program(utilbox(), {"watchirq", "-x"}).status), 1);

  temp_dir dir;
  std::string bad = dir.write("stat", "cpu  1 2 3 4 5 6 7\nintr 10 4 x7 9\nctxt 5\n");
  result = run_program(utilbox(), {"watchirq", "-n", "0"}, [&] {
    if (unshare(CLONE_NEWNS) != 0 || mount(bad.c_str(), "/proc/stat", nullptr, MS_BIND, nullptr) != 0) _exit(99);
  });
  EXPECT_EQ(exit_code(result.status), 1);
  EXPECT_THAT(result.err, testing::EndsWith("Cannot convert 'x7' to number.\n"));
  result = run_program(utilbox(), {"watchirq", "-n", "0"}, [&] {
    if (unshare(CLONE_NEWNS) != 0 || mount("tmpfs", "/proc", "tmpfs", 0, nullptr) != 0) _exit(99);
  });
  EXPECT_EQ(exit_code(result.status), 1);
  EXPECT_EQ(result.err, "Cannot open '/proc/stat' file.\n");
}

}  // namespace
