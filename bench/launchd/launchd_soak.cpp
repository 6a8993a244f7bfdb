// Soak of `launchd` in private mount, network and PID namespaces (as root):
// for a set time it runs with
//   - services churning: process, periodic and event definitions written,
//     changed and removed, event services started by events;
//   - chaos among them: random entries of kinds that are no definition
//     (FIFO, socket, device node, symbolic links to a file, a folder, in a
//     loop, dangling; an unreadable, empty or 1 MB file; a folder named like
//     a definition; a file replaced by rename) put into the definition
//     folders and taken out again, and a folder removed and made again;
//   - feed messages published at an even rate (1,000,000 in 10 minutes,
//     scaled by the time given) to a subscriber that stays;
//   - subscribers connecting and leaving;
//   - kernel events: veth pairs created, brought up and deleted, uevents
//     asked for through sysfs, routes added and removed.
// Every second it samples launchd's open descriptors, private and anonymous memory
// (smaps_rollup), children and zombies, and prints first, last and maximum,
// and the messages published and received by the subscriber that stays.
//   launchd_soak [--seconds N] [--messages N] [--check]
// Without --check it prints figures and targets, met or missed, and exits 0.
// With --check (the short run of the tests) it exits 1 when a zombie lingered,
// a message was lost, descriptors grew after the warm-up, anonymous memory
// grew past the margin or a definition written after the load was not taken.
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/sysmacros.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "launchd_namespace.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Memory (anonymous) may end this far above its figure at the end of the
// warm-up: glibc keeps freed heap pages at the top of its heap (trimmed only
// past 128 KiB free), so a peak of subscribers or children in the last
// seconds shows as up to that much without being a leak.
const long MEMORY_MARGIN_KB = 128;

std::atomic<bool> running{true};

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

int run(const std::string &command) {
  int status = std::system((command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int connect_to(const char *path, int type) {
  int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  sockaddr_un address = unix_address(path);
  if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void send_all(int fd, const std::string &text) {
  size_t sent = 0;
  while (sent < text.size()) {
    ssize_t part = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (part <= 0) return;
    sent += size_t(part);
  }
}

int subscribe(const std::vector<std::string> &events) {
  int fd = connect_to(EVFEED, SOCK_STREAM);
  if (fd < 0) return -1;
  std::string request = "{\"subscribe\":{\"name\":\"soak\",\"events\":[";
  for (size_t i = 0; i < events.size(); ++i) request += (i ? ",\"" : "\"") + events[i] + "\"";
  send_all(fd, request + "]}}");
  return fd;
}

// ---- samples ---------------------------------------------------------------------------

struct sample {
  int fds, children, zombies;
  long private_kb, anonymous_kb;
};

int count_fds(pid_t pid) {
  DIR *dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (dir == nullptr) return -1;
  int count = 0;
  while (struct dirent *entry = readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  closedir(dir);
  return count;
}

// The children of `pid`, and which of them are zombies.
void children_of(pid_t pid, int *children, std::set<pid_t> *zombies) {
  *children = 0;
  zombies->clear();
  DIR *dir = opendir("/proc");
  while (struct dirent *entry = readdir(dir)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    std::ifstream in(std::string("/proc/") + entry->d_name + "/stat");
    std::string stat;
    std::getline(in, stat);
    size_t paren = stat.rfind(')');
    if (paren == std::string::npos) continue;
    std::istringstream fields(stat.substr(paren + 2));
    char state;
    pid_t parent;
    fields >> state >> parent;
    if (parent != pid) continue;
    ++*children;
    if (state == 'Z') zombies->insert(pid_t(std::atoi(entry->d_name)));
  }
  closedir(dir);
}

// A zombie counts when the same child is still one at the next sample, a
// second later: a child that has just ended is one until launchd has handled
// its SIGCHLD, which on a loaded machine can take longer than a moment.
sample take_sample(pid_t launchd, std::set<pid_t> *zombies) {
  sample s;
  s.fds = count_fds(launchd);
  s.private_kb = smaps_kb(launchd, "Private_Clean:") + smaps_kb(launchd, "Private_Dirty:");
  // The heap counts as private only while no forked child shares it; a
  // child waiting to exec (a delayed start) makes it shared. Its anonymous
  // memory is the heap either way, so growth is judged on that.
  s.anonymous_kb = smaps_kb(launchd, "Anonymous:");
  std::set<pid_t> now;
  children_of(launchd, &s.children, &now);
  s.zombies = 0;
  for (pid_t z : now) s.zombies += int(zombies->count(z));
  *zombies = now;
  return s;
}

// ---- load ------------------------------------------------------------------------------

struct feed_counts {
  std::atomic<long> published{0}, received{0}, out_of_order{0};
};

// Publishes `total` "flow" events evenly over `seconds`.
void publish(long total, double seconds, feed_counts *counts) {
  int trigger = connect_to(EVTRIG, SOCK_DGRAM);
  if (trigger < 0) cannot_run("cannot connect to " + std::string(EVTRIG));
  auto start = clock_type::now();
  for (long i = 0; i < total && running; ++i) {
    double due = seconds * double(i) / double(total);
    double ahead = due - seconds_since(start);
    if (ahead > 0.001) usleep(useconds_t(ahead * 1e6));
    std::string message = "{\"event\":{\"name\":\"flow\",\"data\":" + std::to_string(i) + "}}";
    if (send(trigger, message.data(), message.size(), 0) == ssize_t(message.size()))
      counts->published.fetch_add(1);
  }
  close(trigger);
}

// The subscriber that stays: counts "flow" messages and checks their order.
void stay_subscribed(int fd, feed_counts *counts, std::atomic<bool> *done) {
  std::string pending;
  char buffer[65536];
  long expected = 0;
  while (!*done) {
    struct pollfd poller = {fd, POLLIN, 0};
    if (poll(&poller, 1, 100) <= 0) continue;
    ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    pending.append(buffer, size_t(got));
    size_t end;
    while ((end = pending.find('\0')) != std::string::npos) {
      std::string message = pending.substr(0, end);
      pending.erase(0, end + 1);
      const std::string head = "{\"name\":\"flow\",\"data\":";
      if (message.rfind(head, 0) != 0) continue;
      long seq = std::atol(message.c_str() + head.size());
      if (seq != expected) counts->out_of_order.fetch_add(1);
      expected = seq + 1;
      counts->received.fetch_add(1);
    }
  }
}

// Subscribers that connect, maybe read a little, and leave.
void churn_subscribers(long *connections) {
  while (running) {
    int fd = subscribe({"flow", "*"});
    if (fd >= 0) {
      ++*connections;
      if (*connections % 2 == 0) {
        struct pollfd poller = {fd, POLLIN, 0};
        char buffer[4096];
        if (poll(&poller, 1, 20) > 0) (void)!recv(fd, buffer, sizeof buffer, 0);
      }
      close(fd);
    }
    usleep(50000);
  }
}

// Definitions written, changed and removed; event services started by events.
void churn_services(long *changes) {
  int trigger = connect_to(EVTRIG, SOCK_DGRAM);
  for (long round = 0; running; ++round) {
    std::string n = std::to_string(round % 8);
    std::string sleep_time = std::to_string(1 + round % 3);
    switch (round % 6) {
      case 0:
        write_file("/tmp/launchd/services/p" + n + ".json",
                   "{\"task\":{\"command\":\"/bin/sleep " + sleep_time + "\"}}");
        break;
      case 1:
        write_file("/tmp/launchd/periodic/t" + n + ".json",
                   "{\"task\":{\"command\":\"/bin/true\",\"period\":\"" +
                       std::to_string(300 + 100 * (round % 5)) + "\"}}");
        break;
      case 2:
        write_file("/tmp/launchd/events/e" + n + ".json",
                   "{\"task\":{\"command\":\"/bin/sleep 0." + sleep_time + "\",\"events\":[\"tick" + n +
                       "\"],\"concurrent\":2}}");
        break;
      case 3:
        for (int i = 0; i < 8; ++i) {
          std::string tick = "{\"event\":{\"name\":\"tick" + std::to_string(i) + "\"}}";
          if (trigger >= 0) send(trigger, tick.data(), tick.size(), 0);
        }
        break;
      case 4:
        unlink(("/tmp/launchd/services/p" + std::to_string((round + 3) % 8) + ".json").c_str());
        unlink(("/tmp/launchd/periodic/t" + std::to_string((round + 5) % 8) + ".json").c_str());
        break;
      default:
        unlink(("/tmp/launchd/events/e" + std::to_string((round + 1) % 8) + ".json").c_str());
        break;
    }
    ++*changes;
    usleep(100000);
  }
  if (trigger >= 0) close(trigger);
}

// Random folder operations of kinds that must not disturb the manager. Each
// entry is made in a random definition folder and removed again a round
// later; now and then a whole folder goes and comes back.
void churn_chaos(long *operations) {
  const char *folders[] = {"/tmp/launchd/services/", "/tmp/launchd/periodic/",
                           "/tmp/launchd/events/", "/etc/evdefs/"};
  std::mt19937 random(20261214);
  std::string made;
  while (running) {
    if (!made.empty()) run("rm -rf '" + made + "'");
    std::string folder = folders[random() % 4];
    made = folder + "chaos.json";
    switch (random() % 13) {
      case 0: mkfifo(made.c_str(), 0600); break;
      case 1: mknod(made.c_str(), S_IFCHR | 0600, makedev(1, 3)); break;
      case 2: mknod(made.c_str(), S_IFBLK | 0600, makedev(7, 0)); break;
      case 3: {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = unix_address(made.c_str());
        (void)!bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
        close(fd);
        break;
      }
      case 4: (void)!symlink("/etc/hostname", made.c_str()); break;
      case 5: (void)!symlink("/tmp/launchd", made.c_str()); break;
      case 6: (void)!symlink(made.c_str(), made.c_str()); break;
      case 7: (void)!symlink("/nonexistent/x.json", made.c_str()); break;
      case 8:
        write_file(made, "{\"task\":{\"command\":\"/bin/true\",\"period\":\"1000\"}}");
        chmod(made.c_str(), 0);
        break;
      case 9: mkdir(made.c_str(), 0700); break;
      case 10: write_file(made, random() % 2 ? "" : std::string(1 << 20, '{')); break;
      case 11:
        write_file(folder + "chaos.tmp", "{\"task\":{\"command\":\"/bin/true\",\"events\":[\"chaos\"]}}");
        rename((folder + "chaos.tmp").c_str(), made.c_str());
        break;
      default: {
        // The folder itself, with what the other churn put there.
        std::string dir = folder.substr(0, folder.size() - 1);
        run("rm -rf '" + dir + "'");
        usleep(50000);
        mkdir(dir.c_str(), 0700);
        made.clear();
        break;
      }
    }
    ++*operations;
    usleep(150000);
  }
  if (!made.empty()) run("rm -rf '" + made + "'");
}

// Link, uevent and route events from veth pairs of the namespace. The routes
// are entries of this namespace's table only: nothing is sent over them.
void churn_kernel_events(long *rounds, long *failures) {
  while (running) {
    bool ok = run("ip link add sa type veth peer name sb") == 0 && run("ip link set sa up") == 0 &&
              run("ip link set sb up") == 0;
    if (ok) {
      write_file("/sys/class/net/sb/uevent", "change");
      ok = run("ip route add 192.0.2.0/24 dev sa") == 0 && run("ip route del 192.0.2.0/24 dev sa") == 0;
    }
    ok = run("ip link del sa") == 0 && ok;
    ++*rounds;
    if (!ok) ++*failures;
    usleep(300000);
  }
}

// ---- figures ---------------------------------------------------------------------------

struct series {
  const char *name;
  std::vector<long> values;
  long max() const { return *std::max_element(values.begin(), values.end()); }
  // Minimum over samples [from, to): the floor, which a leak raises while
  // a subscriber or child open at one sample does not.
  long min_in(size_t from, size_t to) const {
    return *std::min_element(values.begin() + long(from), values.begin() + long(to));
  }
  // Maximum over samples [from, to): for memory, the heap's high-water mark,
  // which glibc keeps after a peak (a leak raises it as well).
  long max_in(size_t from, size_t to) const {
    return *std::max_element(values.begin() + long(from), values.begin() + long(to));
  }
};

const char *met(bool ok) { return ok ? "met" : "missed"; }

}  // namespace

int main(int argc, char **argv) {
  double seconds = 600;
  long messages = -1;
  bool check = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
      seconds = std::atof(argv[++i]);
    else if (std::strcmp(argv[i], "--messages") == 0 && i + 1 < argc)
      messages = std::atol(argv[++i]);
    else if (std::strcmp(argv[i], "--check") == 0)
      check = true;
    else {
      std::fprintf(stderr, "usage: launchd_soak [--seconds N] [--messages N] [--check]\n");
      return 2;
    }
  }
  if (seconds < 20) {
    std::fprintf(stderr, "launchd_soak: --seconds must be at least 20\n");
    return 2;
  }
  if (messages < 0) messages = long(1000000.0 * seconds / 600.0);
  enter_namespaces("launchd_soak");
  signal(SIGPIPE, SIG_IGN);
  if (run("ip link set lo up") != 0) cannot_run("ip link set lo up failed");
  mkdir("/tmp/launchd", 0700);
  for (const char *dir : {"/tmp/launchd/events", "/tmp/launchd/periodic", "/tmp/launchd/services"})
    mkdir(dir, 0700);
  write_file("/etc/evdefs/sb.json",
             "{\"event\":\"sb-change\",\"properties\":{\"ACTION\":\"change\",\"INTERFACE\":\"sb\"}}");
  pid_t launchd = start_launchd();
  usleep(300000);
  int quiet_fds_start = count_fds(launchd);

  // The subscriber that stays, subscribed before the first message: a probe
  // event is sent until it comes back.
  int steady = subscribe({"flow", "soak-ready"});
  if (steady < 0) cannot_run("cannot subscribe to " + std::string(EVFEED));
  {
    int trigger = connect_to(EVTRIG, SOCK_DGRAM);
    const std::string probe = "{\"event\":{\"name\":\"soak-ready\"}}";
    bool ready = false;
    for (int i = 0; i < 100 && !ready; ++i) {
      send(trigger, probe.data(), probe.size(), 0);
      struct pollfd poller = {steady, POLLIN, 0};
      ready = poll(&poller, 1, 50) > 0;
    }
    close(trigger);
    if (!ready) cannot_run("the subscriber got no event");
    usleep(100000);
    char buffer[4096];
    while (recv(steady, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
  }

  feed_counts counts;
  std::atomic<bool> reader_done{false};
  long connections = 0, changes = 0, chaos = 0, kernel_rounds = 0, kernel_failures = 0;
  // The messages go out over all but the last two seconds, which are for
  // the last of them to arrive.
  std::thread reader(stay_subscribed, steady, &counts, &reader_done);
  std::thread publisher(publish, messages, seconds - 2, &counts);
  std::thread subscribers(churn_subscribers, &connections);
  std::thread services(churn_services, &changes);
  std::thread chaos_thread(churn_chaos, &chaos);
  std::thread kernel(churn_kernel_events, &kernel_rounds, &kernel_failures);

  series fds{"descriptors", {}}, memory{"private memory (KiB)", {}}, anonymous{"anonymous memory (KiB)", {}},
      children{"children", {}}, zombies{"zombies (lingering)", {}};
  std::set<pid_t> zombie_pids;
  auto start = clock_type::now();
  for (int second = 1; seconds_since(start) < seconds; ++second) {
    double wait = second - seconds_since(start);
    if (wait > 0) usleep(useconds_t(wait * 1e6));
    sample s = take_sample(launchd, &zombie_pids);
    if (s.fds < 0) break;  // launchd is gone
    fds.values.push_back(s.fds);
    memory.values.push_back(s.private_kb);
    anonymous.values.push_back(s.anonymous_kb);
    children.values.push_back(s.children);
    zombies.values.push_back(s.zombies);
  }
  running = false;
  publisher.join();
  subscribers.join();
  services.join();
  chaos_thread.join();
  kernel.join();
  // The last messages: until all have arrived, or two seconds pass without one.
  for (long seen = -1; counts.received < counts.published && counts.received != seen;) {
    seen = counts.received;
    usleep(2000000);
  }
  reader_done = true;
  reader.join();
  close(steady);

  // After the chaos the folders are still watched: a definition written now
  // starts its program.
  run("rm -rf /tmp/launchd/services/*");
  usleep(200000);
  write_file("/tmp/launchd/services/after.json", "{\"task\":{\"command\":\"/bin/sleep 30\"}}");
  bool still_serving = false;
  for (int i = 0; i < 50 && !still_serving; ++i) {
    usleep(100000);
    std::ifstream pid_file("/var/run/launchd/after.json.pid");
    long pid = 0;
    if (!(pid_file >> pid) || pid <= 0) continue;
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    still_serving = cmdline == std::string("/bin/sleep\0" "30\0", 14);
  }

  // Quiet again: no subscriber, definitions removed, every child ended.
  run("rm -rf /tmp/launchd/services/* /tmp/launchd/periodic/* /tmp/launchd/events/*");
  int quiet_fds_end = -1;
  int left_children = 0;
  for (int i = 0; i < 100; ++i) {
    usleep(100000);
    std::set<pid_t> ignored;
    children_of(launchd, &left_children, &ignored);
    quiet_fds_end = count_fds(launchd);
    if (left_children == 0 && quiet_fds_end == quiet_fds_start) break;
  }
  bool alive = kill(launchd, 0) == 0 && fds.values.size() >= 10;
  int status = stop_launchd(launchd);

  // Figures. The warm-up is the first minute, or the first third of a
  // shorter run; growth compares the window after the warm-up with the last
  // window of the same length: the floor of descriptors, the peak of memory.
  size_t count = fds.values.size();
  if (count < 10) {
    std::printf("launchd ended after %zu s (status %d)\n", count, status);
    return 1;
  }
  size_t warm = std::min<size_t>(60, count / 3);
  size_t window = std::min<size_t>(60, (count - warm) / 2);
  std::printf("launchd soak: %zu s sampled, warm-up %zu s, windows of %zu s\n", count, warm, window);
  std::printf("%-22s %8s %8s %8s %10s %10s %10s %10s\n", "", "first", "last", "max", "floor-warm", "floor-last",
              "peak-warm", "peak-last");
  for (const series *s : {&fds, &memory, &anonymous, &children, &zombies})
    std::printf("%-22s %8ld %8ld %8ld %10ld %10ld %10ld %10ld\n", s->name, s->values.front(), s->values.back(),
                s->max(), s->min_in(warm, warm + window), s->min_in(count - window, count),
                s->max_in(warm, warm + window), s->max_in(count - window, count));
  long lost = counts.published - counts.received;
  std::printf("feed messages: published %ld of %ld, received %ld, lost %ld, out of order %ld\n",
              counts.published.load(), messages, counts.received.load(), lost, counts.out_of_order.load());
  std::printf("churn: %ld definition changes, %ld chaos folder operations, %ld subscribers came and left, "
              "%ld veth/route rounds (%ld failed)\n",
              changes, chaos, connections, kernel_rounds, kernel_failures);
  std::printf("quiet: %d descriptors before the load, %d after it; %d children left\n", quiet_fds_start,
              quiet_fds_end, left_children);

  long fd_growth = fds.min_in(count - window, count) - fds.min_in(warm, warm + window);
  long memory_growth = anonymous.max_in(count - window, count) - anonymous.max_in(warm, warm + window);
  bool fds_flat = fd_growth <= 0 && quiet_fds_end == quiet_fds_start;
  bool memory_flat = memory_growth <= MEMORY_MARGIN_KB;
  bool no_zombies = zombies.max() == 0;
  bool no_loss = lost == 0 && counts.out_of_order == 0 && counts.published == messages;
  bool clean_exit = alive && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  std::printf("target descriptors flat after warm-up (growth %ld, quiet %d -> %d): %s\n", fd_growth,
              quiet_fds_start, quiet_fds_end, met(fds_flat));
  std::printf("target memory flat after warm-up (anonymous, growth %ld KiB, margin %ld KiB): %s\n", memory_growth,
              MEMORY_MARGIN_KB, met(memory_flat));
  std::printf("target zero zombies: %s\n", met(no_zombies));
  std::printf("target zero lost messages: %s\n", met(no_loss));
  std::printf("a definition written after the load started its program: %s\n", met(still_serving));
  std::printf("launchd ran to the end and exited 0 on SIGINT: %s\n", met(clean_exit));
  if (kernel_failures > 0) std::printf("note: %ld rounds of kernel events failed\n", kernel_failures);
  if (!check) return 0;
  return fds_flat && memory_flat && no_zombies && no_loss && clean_exit && still_serving &&
                 kernel_failures == 0
             ? 0
             : 1;
}
