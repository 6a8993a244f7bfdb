// Benchmark of `launchd`, run in private mount, network and PID namespaces
// (the program re-executes itself under unshare, as root):
//   - publish-to-subscriber latency against a raw Unix datagram plus stream
//     round trip through a relay process, the two measured in turns;
//   - publish-to-event-service-start latency against a bare fork+exec;
//   - time to register 1000 definition files;
//   - idle memory with 100 services registered.
// Prints figures; sets no pass or fail.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "launchd_namespace.h"

namespace {

const char FIFO[] = "/tmp/bench.fifo";

double now_us() {
  return std::chrono::duration<double, std::micro>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct stats {
  double median, p99;
};

stats summarize(std::vector<double> samples) {
  if (samples.empty()) cannot_run("a measurement got no samples");
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2], samples[std::min(samples.size() - 1, samples.size() * 99 / 100)]};
}

bool wait_byte(int fd, int timeout_ms) {
  struct pollfd poller = {fd, POLLIN, 0};
  if (poll(&poller, 1, timeout_ms) <= 0) return false;
  char byte;
  return read(fd, &byte, 1) == 1;
}

// ---- figures ---------------------------------------------------------------------------

// Datagram in, stream out, through a relay process that waits in poll() as
// launchd does: the bare path of an event from one process to another
// through a third (a relay thread would share the address space and
// switch more cheaply than any manager process can).
struct raw_relay {
  int dgram[2], stream[2];
  pid_t relay;
};

raw_relay raw_relay_start() {
  raw_relay raw;
  if (socketpair(AF_UNIX, SOCK_DGRAM, 0, raw.dgram) != 0 || socketpair(AF_UNIX, SOCK_STREAM, 0, raw.stream) != 0)
    cannot_run(std::string("socketpair(): ") + std::strerror(errno));
  raw.relay = fork();
  if (raw.relay < 0) cannot_run(std::string("fork(): ") + std::strerror(errno));
  if (raw.relay == 0) {
    char buffer[256];
    struct pollfd poller = {raw.dgram[1], POLLIN, 0};
    while (poll(&poller, 1, -1) > 0) {
      ssize_t got = recv(raw.dgram[1], buffer, sizeof buffer, 0);
      if (got <= 0 || send(raw.stream[0], buffer, size_t(got), MSG_NOSIGNAL) != got) break;
    }
    _exit(0);
  }
  return raw;
}

void raw_relay_stop(const raw_relay &raw) {
  for (int fd : {raw.dgram[0], raw.dgram[1], raw.stream[0], raw.stream[1]}) close(fd);
  kill(raw.relay, SIGKILL);
  waitpid(raw.relay, nullptr, 0);
}

void raw_round_trips(const raw_relay &raw, int rounds, std::vector<double> *samples) {
  const char message[] = "{\"event\":{\"name\":\"bench\",\"data\":\"1\"}}";
  char buffer[256];
  for (int i = 0; i < rounds; ++i) {
    double start = now_us();
    if (send(raw.dgram[0], message, sizeof message, 0) < 0 || recv(raw.stream[1], buffer, sizeof buffer, 0) <= 0)
      cannot_run("the raw relay stopped answering");
    samples->push_back(now_us() - start);
  }
}

// The processor time a process has used so far (its scheduler statistics:
// nanoseconds on a processor, user and system), in microseconds.
double cpu_us(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/schedstat");
  double ns = 0;
  if (!(stat >> ns)) cannot_run("cannot read /proc/" + std::to_string(pid) + "/schedstat");
  return ns / 1000;
}

// A subscriber of "bench" events and the trigger socket that publishes them.
struct feed_client {
  int feed, trigger;
};

feed_client feed_connect() {
  feed_client client;
  client.feed = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = unix_address(EVFEED);
  if (connect(client.feed, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
    cannot_run("connect(" + std::string(EVFEED) + "): " + std::strerror(errno));
  const char request[] = "{\"subscribe\":{\"name\":\"bench\",\"events\":[\"bench\"]}}";
  send(client.feed, request, sizeof request - 1, 0);
  usleep(100000);
  client.trigger = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un input = unix_address(EVTRIG);
  if (connect(client.trigger, reinterpret_cast<sockaddr *>(&input), sizeof input) != 0)
    cannot_run("connect(" + std::string(EVTRIG) + "): " + std::strerror(errno));
  return client;
}

void feed_round_trips(const feed_client &client, int rounds, std::vector<double> *samples) {
  const char message[] = "{\"event\":{\"name\":\"bench\",\"data\":\"1\"}}";
  char buffer[4096];
  for (int i = 0; i < rounds; ++i) {
    double start = now_us();
    send(client.trigger, message, sizeof message - 1, 0);
    size_t got = 0;
    while (got == 0 || buffer[got - 1] != '\0') {
      ssize_t part = recv(client.feed, buffer + got, sizeof buffer - got, 0);
      if (part <= 0) {
        // A feed that answers nothing would time only the failure.
        cannot_run("the feed stopped delivering after " + std::to_string(samples->size()) + " events (" +
                   (part < 0 ? std::strerror(errno) : "closed") + ")");
      }
      got += size_t(part);
    }
    samples->push_back(now_us() - start);
  }
}

// The started program writes one byte into the FIFO.
stats service_start_latency(int rounds) {
  int fifo = open(FIFO, O_RDWR | O_NONBLOCK);
  int trigger = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un input = unix_address(EVTRIG);
  connect(trigger, reinterpret_cast<sockaddr *>(&input), sizeof input);
  const char message[] = "{\"event\":{\"name\":\"start-bench\"}}";
  std::vector<double> samples;
  for (int i = 0; i < rounds; ++i) {
    double start = now_us();
    send(trigger, message, sizeof message - 1, 0);
    if (!wait_byte(fifo, 5000)) break;
    samples.push_back(now_us() - start);
    usleep(2000);
  }
  close(trigger);
  close(fifo);
  return summarize(samples);
}

stats fork_exec_latency(int rounds) {
  int fifo = open(FIFO, O_RDWR | O_NONBLOCK);
  std::vector<double> samples;
  for (int i = 0; i < rounds; ++i) {
    double start = now_us();
    pid_t pid = fork();
    if (pid == 0) {
      execl(self_path.c_str(), self_path.c_str(), "notify", FIFO, nullptr);
      _exit(127);
    }
    wait_byte(fifo, 5000);
    samples.push_back(now_us() - start);
    waitpid(pid, nullptr, 0);
  }
  close(fifo);
  return summarize(samples);
}

double registration_ms(int count) {
  int fifo = open(FIFO, O_RDWR | O_NONBLOCK);
  double start = now_us();
  for (int i = 0; i < count; ++i) {
    char path[64];
    std::snprintf(path, sizeof path, "/tmp/launchd/events/r%04d.json", i);
    write_file(path, "{\"task\":{\"command\":\"/bin/true\",\"events\":[\"r" + std::to_string(i) + "\"]}}");
  }
  // Written last: registered once every file before it is.
  write_file("/tmp/launchd/events/zz-probe.json",
             "{\"task\":{\"command\":\"" + self_path + " notify " + FIFO +
                 "\",\"events\":[\"probe\"],\"concurrent\":-1}}");
  int trigger = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un input = unix_address(EVTRIG);
  connect(trigger, reinterpret_cast<sockaddr *>(&input), sizeof input);
  const char message[] = "{\"event\":{\"name\":\"probe\"}}";
  do {
    send(trigger, message, sizeof message - 1, 0);
  } while (!wait_byte(fifo, 5));
  double elapsed = (now_us() - start) / 1000.0;
  close(trigger);
  close(fifo);
  return elapsed;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 3 && std::strcmp(argv[1], "notify") == 0) {
    int fd = open(argv[2], O_WRONLY | O_NONBLOCK);
    return write(fd, "x", 1) == 1 ? 0 : 1;
  }
  enter_namespaces("launchd_bench");
  mkfifo(FIFO, 0600);
  mkdir("/tmp/launchd", 0700);
  mkdir("/tmp/launchd/events", 0700);
  write_file("/tmp/launchd/events/start.json",
             "{\"task\":{\"command\":\"" + self_path + " notify " + FIFO +
                 "\",\"events\":[\"start-bench\"],\"concurrent\":-1}}");
  pid_t launchd = start_launchd();

  // The two paths take turns in blocks, so that both meet the same load, and
  // every process of both runs on one processor: otherwise a path's figure
  // depends on whether the scheduler happened to put its two ends on one
  // processor or on two (on a busy machine, 3 or 45 us for the same path).
  // TVX_FEED_ROUNDS: more events, for a profile of the feed path.
  const char *wanted = std::getenv("TVX_FEED_ROUNDS");
  const int rounds = wanted ? std::max(500, std::atoi(wanted)) / 500 * 500 : 10000, block = 500;
  cpu_set_t one, all;
  sched_getaffinity(0, sizeof all, &all);
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  for (pid_t pid : {pid_t(0), launchd})
    if (sched_setaffinity(pid, sizeof one, &one) != 0) cannot_run(std::string("sched_setaffinity(): ") + std::strerror(errno));
  raw_relay relay = raw_relay_start();
  feed_client client = feed_connect();
  std::vector<double> raw_samples, feed_samples;
  const double launchd_cpu = cpu_us(launchd), relay_cpu = cpu_us(relay.relay);
  for (int done = 0; done < rounds; done += block) {
    raw_round_trips(relay, block, &raw_samples);
    feed_round_trips(client, block, &feed_samples);
  }
  const double launchd_per_event = (cpu_us(launchd) - launchd_cpu) / rounds;
  const double relay_per_event = (cpu_us(relay.relay) - relay_cpu) / rounds;
  close(client.trigger);
  close(client.feed);
  raw_relay_stop(relay);
  for (pid_t pid : {pid_t(0), launchd}) sched_setaffinity(pid, sizeof all, &all);
  stats raw = summarize(raw_samples), feed = summarize(feed_samples);
  std::printf("feed latency over %d events: median %.1f us, p99 %.1f us\n", rounds, feed.median, feed.p99);
  std::printf("raw datagram+stream round trip through a relay process: median %.1f us, p99 %.1f us\n",
              raw.median, raw.p99);
  std::printf("  ratio: median %.2fx, p99 %.2fx (target: within 1.5x)\n", feed.median / raw.median,
              feed.p99 / raw.p99);
  std::printf("processor time per event in the middle: launchd %.2f us, relay process %.2f us\n",
              launchd_per_event, relay_per_event);

  const int starts = 300;
  stats start = service_start_latency(starts);
  stats bare = fork_exec_latency(starts);
  std::printf("event service start over %d events: median %.1f us, p99 %.1f us\n", starts,
              start.median, start.p99);
  std::printf("bare fork+exec of the same program: median %.1f us, p99 %.1f us\n", bare.median,
              bare.p99);
  std::printf("  ratio: median %.2fx\n", start.median / bare.median);
  stop_launchd(launchd);

  // Registration of 1000 definitions by a running manager.
  system("rm -rf /tmp/launchd/events/*");
  launchd = start_launchd();
  std::printf("register 1000 definition files: %.1f ms (writing included)\n", registration_ms(1000));
  stop_launchd(launchd);

  // Idle memory with 100 services: 34 process, 33 periodic, 33 event.
  system("rm -rf /tmp/launchd/events/* /tmp/launchd/periodic/* /tmp/launchd/services/*");
  mkdir("/tmp/launchd/periodic", 0700);
  mkdir("/tmp/launchd/services", 0700);
  for (int i = 0; i < 100; ++i) {
    std::string n = std::to_string(i);
    if (i % 3 == 0)
      write_file("/tmp/launchd/services/p" + n + ".json",
                 "{\"task\":{\"command\":\"/bin/sleep 1000\"}}");
    else if (i % 3 == 1)
      write_file("/tmp/launchd/periodic/t" + n + ".json",
                 "{\"task\":{\"command\":\"/bin/true\",\"period\":\"3600000\",\"delayFirstRun\":true}}");
    else
      write_file("/tmp/launchd/events/e" + n + ".json",
                 "{\"task\":{\"command\":\"/bin/true\",\"events\":[\"e" + n + "\"]}}");
  }
  launchd = start_launchd();
  usleep(1000000);
  long dirty_kb = smaps_kb(launchd, "Private_Dirty:");
  long private_kb = smaps_kb(launchd, "Private_Clean:") + dirty_kb;
  std::printf("idle launchd with 100 services: private %ld KiB (target: under 1024), RSS %ld KiB\n",
              private_kb, smaps_kb(launchd, "Rss:"));
  // Clean private pages are program and library pages that no other process
  // maps at the moment: more on a quiet machine than on a busy one.
  std::printf("  of which dirty (heap, stacks, written and relocated data) %ld KiB, clean %ld KiB\n",
              dirty_kb, private_kb - dirty_kb);
  stop_launchd(launchd);
  return 0;
}
