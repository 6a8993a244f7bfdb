/*
 * Moves the whole test program, once and before any test, into new network and mount namespaces
 * and sets up a veth pair there, then offers helpers that the monitor tests share. procstat_fifo
 * bind-mounts a FIFO over "/proc/stat" and hands text to one reader process, watching that
 * process's /proc entries to know when it has taken the text. background_program forks and execs
 * utilbox, and a reader thread gathers its output under a mutex while the test thread polls it.
 * Every wait polls against a deadline on the monotonic clock.
 */
#include "monitor_env.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "namespace_prep.h"

namespace {

// Errors are not reported: if the path cannot be opened, the stream just stays failed and nothing
// is written.
void write_proc(const char *path, const char *value) {
  std::ofstream out(path);
  out << value;
}

// The namespace's own sysfs and a private /run.
const std::vector<ns_step> NAMESPACE = {
    {ns_step::sysfs, "/sys", ""},
    {ns_step::tmpfs, "/run", "mode=0755"},
};

// Network and mount namespaces for the whole test program; a failure fails
// every test (nothing here may be skipped quietly).
class monitor_env : public testing::Environment {
 public:
  // The unshare comes first so that the mounts from ns_prepare and the veth pair land in the new
  // namespaces. IPv6 is turned off in "default" before the pair exists, because new interfaces
  // take their settings from it; otherwise they could send IPv6 packets of their own and move the
  // counters.
  void SetUp() override {
    ASSERT_EQ(geteuid(), 0u) << "the monitor tests need root for their namespaces";
    ASSERT_EQ(unshare(CLONE_NEWNET | CLONE_NEWNS), 0) << std::strerror(errno);
    std::string problem;
    ASSERT_TRUE(ns_prepare(NAMESPACE, &problem)) << problem;
    write_proc("/proc/sys/net/ipv6/conf/default/disable_ipv6", "1");
    write_proc("/proc/sys/net/ipv6/conf/all/disable_ipv6", "1");
    ASSERT_EQ(std::system("ip link add name tva0 type veth peer name tvb0 && ip link set tva0 up && "
                          "ip link set tvb0 up"),
              0);
    // With SIGPIPE ignored, a write to a FIFO or pipe whose reader has gone fails with EPIPE
    // instead of killing the test; background_program restores the default in its child.
    signal(SIGPIPE, SIG_IGN);
  }
};

// Registering during static initialisation makes gtest run SetUp before the first test; gtest owns
// the environment object.
[[maybe_unused]] testing::Environment *const env = testing::AddGlobalTestEnvironment(new monitor_env);

// For example, 1500 ms becomes {1 s, 500000000 ns}; an interrupted sleep is not resumed.
void sleep_ms(int ms) {
  timespec t = {ms / 1000, (long)(ms % 1000) * 1000000};
  nanosleep(&t, nullptr);
}

}  // namespace

std::string utilbox(void) { return build_dir() + "/utilbox/utilbox"; }

// The monotonic clock is used so that deadlines do not move with the wall clock; for example, 3 s
// and 250000000 ns give 3250.
int64_t now_ms(void) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// A frame shorter than the Ethernet minimum is refused before any socket is opened.
bool send_frames(const char *ifname, int count, int size) {
  if (size < ETH_ZLEN) return false;
  int fd = socket(AF_PACKET, SOCK_RAW, 0);
  if (fd < 0) return false;
  sockaddr_ll to = {};
  to.sll_family = AF_PACKET;
  to.sll_ifindex = (int)if_nametoindex(ifname);
  to.sll_halen = ETH_ALEN;
  std::vector<unsigned char> frame((size_t)size, 0x5a);
  // IPv4 to another host's address: the receiving stack ignores it without
  // counting a drop of the interface.
  std::memcpy(frame.data(), "\x02\x00\x00\x00\x00\x09", 6);
  std::memcpy(frame.data() + 6, "\x02\x00\x00\x00\x00\x01", 6);
  frame[12] = 0x08;
  frame[13] = 0x00;
  // An unknown name gives index 0, so no frame is sent and the result is false. Sending stops at
  // the first short or failed send.
  bool ok = to.sll_ifindex != 0;
  for (int i = 0; ok && i < count; i++)
    ok = sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof(to)) ==
         (ssize_t)frame.size();
  close(fd);
  return ok;
}

// Each step runs only if the one before succeeded, and the first failure is kept in m_error. Only
// READS_FIRST_LINE opens the FIFO here: O_RDWR does not wait for a peer, and the kept write side
// means the reader never sees an end of file.
procstat_fifo::procstat_fifo(reader_kind kind) : m_kind(kind), m_path(m_dir.file("stat")) {
  if (mkfifo(m_path.c_str(), 0600) != 0)
    m_error = std::string("mkfifo: ") + std::strerror(errno);
  else if (mount(m_path.c_str(), "/proc/stat", nullptr, MS_BIND, nullptr) != 0)
    m_error = std::string("bind over /proc/stat: ") + std::strerror(errno);
  else if (kind == READS_FIRST_LINE && (m_fd = open(m_path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) < 0)
    m_error = std::string("open the FIFO: ") + std::strerror(errno);
}

// Lazy unmount (MNT_DETACH) lets the bind go even while a reader still has the file open.
procstat_fifo::~procstat_fifo() {
  if (m_fd >= 0) close(m_fd);
  if (m_error.empty()) umount2("/proc/stat", MNT_DETACH);
}

// The FIFO is mounted over "/proc/stat", so a descriptor of the reader may link to either name.
// readlink does not add a terminator, which is why one byte is kept free. Only descriptors 0 to 63
// are looked at.
bool procstat_fifo::reader_holds(pid_t reader) {
  std::string dir = "/proc/" + std::to_string(reader) + "/fd/";
  for (int fd = 0; fd < 64; fd++) {
    char target[PATH_MAX];
    ssize_t length = readlink((dir + std::to_string(fd)).c_str(), target, sizeof(target) - 1);
    if (length <= 0) continue;
    target[length] = '\0';
    if (std::strcmp(target, "/proc/stat") == 0 || m_path == target) return true;
  }
  return false;
}

namespace {

// Bytes that `pid` has read so far, -1 when it is gone.
long long bytes_read(pid_t pid) {
  // rchar counts every byte the process has read by any means. If the file cannot be opened or has
  // no rchar entry, the result is -1.
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  long long value;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return -1;
}

}  // namespace

int64_t procstat_fifo::feed(pid_t reader, const std::string &content, int hold_ms, int timeout_ms) {
  // One deadline is set here and shared by every wait inside the call.
  int64_t end = now_ms() + timeout_ms;
  return m_kind == READS_TO_END ? feed_to_end(reader, content, hold_ms, end)
                                : feed_first_line(reader, content, end);
}

int64_t procstat_fifo::feed_first_line(pid_t reader, const std::string &content, int64_t end) {
  // The write is non-blocking, so a text larger than the room left in the pipe is written only in
  // part, and that counts as a failure.
  if (write(m_fd, content.data(), content.size()) != (ssize_t)content.size()) return -1;
  int unread = (int)content.size();
  // FIONREAD gives the bytes still unread: for a 40-byte text it reads 40 until the reader takes
  // it, then 0.
  while (ioctl(m_fd, FIONREAD, &unread) == 0 && unread > 0) {
    if (now_ms() > end || kill(reader, 0) != 0) return -1;
    sleep_ms(1);
  }
  return unread == 0 ? now_ms() : -1;
}

int64_t procstat_fifo::feed_to_end(pid_t reader, const std::string &content, int hold_ms, int64_t end) {
  int fd;
  // Opening the write side without blocking fails with ENXIO while no reader has the FIFO open, so
  // the retries stop as soon as the program opens "/proc/stat".
  while ((fd = open(m_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
    if (errno != ENXIO || now_ms() > end || kill(reader, 0) != 0) return -1;
    sleep_ms(1);
  }
  // The reader waits in its open: nothing it reads from here on comes from
  // elsewhere until it has taken the text.
  int64_t opened = now_ms();
  long long before = bytes_read(reader);
  if (hold_ms > 0) sleep_ms(hold_ms);
  bool ok = before >= 0 && write(fd, content.data(), content.size()) == (ssize_t)content.size();
  close(fd);
  // The reader is done when its rchar has grown by the text's size: with 1000 before and a
  // 300-byte text, the loop waits for 1300.
  while (ok && bytes_read(reader) < before + (long long)content.size()) {
    if (now_ms() > end || kill(reader, 0) != 0) ok = false;
    sleep_ms(1);
  }
  // Until it closes that descriptor, a new open would reach the old reader.
  while (ok && reader_holds(reader)) {
    if (now_ms() > end) ok = false;
    sleep_ms(1);
  }
  return ok ? opened : -1;
}

// If a pipe cannot be made, m_pid stays -1 and no thread starts.
background_program::background_program(const std::vector<std::string> &argv, void (*prepare)(void)) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
  m_pid = fork();
  if (m_pid == 0) {
    // dup2 clears close-on-exec on the new descriptor, so only stdout and stderr survive the exec.
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    // An ignored signal stays ignored across exec, so the default is put back for the program
    // under test.
    signal(SIGPIPE, SIG_DFL);
    if (prepare) prepare();
    std::vector<char *> args;
    for (const std::string &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    // 127 is the exit status when the exec itself fails.
    execv(utilbox().c_str(), args.data());
    _exit(127);
  }
  // The parent closes its write ends so that the reader thread sees an end of file once the
  // child's side is closed.
  close(out[1]);
  close(err[1]);
  m_reader = std::thread([this, o = out[0], e = err[0]] { read_loop(o, e); });
}

background_program::~background_program() {
  // Kills only a child that wait_exit has not already reaped; the thread is joined before the
  // members it uses are destroyed.
  if (m_pid > 0 && m_status == -1) {
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
  }
  if (m_reader.joinable()) m_reader.join();
}

// The loop ends when both pipes have given an end of file or an error, or when poll fails. Appends
// happen under m_mutex because out() and err() read from the test thread.
void background_program::read_loop(int out_fd, int err_fd) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  int open_count = 2;
  char buf[4096];
  while (open_count > 0 && poll(fds, 2, -1) >= 0) {
    for (pollfd &p : fds) {
      if (p.fd < 0 || p.revents == 0) continue;
      ssize_t got = read(p.fd, buf, sizeof(buf));
      if (got <= 0) {
        close(p.fd);
        p.fd = -1;
        open_count--;
        continue;
      }
      std::lock_guard<std::mutex> lock(m_mutex);
      (p.fd == out_fd ? m_out : m_err).append(buf, (size_t)got);
    }
  }
}

std::string background_program::out(void) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_out;
}

std::string background_program::err(void) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_err;
}

bool background_program::wait_out(const std::string &text, int count, int timeout_ms) {
  int64_t end = now_ms() + timeout_ms;
  while (count_of(out(), text) < count) {
    if (now_ms() > end) return false;
    sleep_ms(5);
  }
  return true;
}

// On exit, the status is kept so the destructor does not kill the child, and the thread is joined
// so that out() then holds everything. On timeout the child keeps running.
int background_program::wait_exit(int timeout_ms) {
  int64_t end = now_ms() + timeout_ms;
  for (;;) {
    int status;
    pid_t done = waitpid(m_pid, &status, WNOHANG);
    if (done == m_pid) {
      m_status = status;
      if (m_reader.joinable()) m_reader.join();
      return status;
    }
    if (now_ms() > end) return -1;
    sleep_ms(5);
  }
}

bool background_program::wait_signal_handled(int signal, int timeout_ms) {
  return wait_pid_handles_signal(m_pid, signal, timeout_ms);
}

// SigBlk and SigCgt are hex masks in which signal n is bit n-1: SIGTERM (15) is 0x4000. strtoull
// skips the spaces after the seven-character prefix. If the process is gone, the file does not
// open and the wait runs until the timeout.
bool wait_pid_handles_signal(pid_t pid, int signal, int timeout_ms) {
  int64_t end = now_ms() + timeout_ms;
  unsigned long long bit = 1ULL << (signal - 1);
  for (;;) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      bool blocked = line.rfind("SigBlk:", 0) == 0, caught = line.rfind("SigCgt:", 0) == 0;
      if ((blocked || caught) && (std::strtoull(line.c_str() + 7, nullptr, 16) & bit)) return true;
    }
    if (now_ms() > end) return false;
    sleep_ms(5);
  }
}

void expect_answers(const std::vector<command_case> &cases) {
  for (const command_case &c : cases) {
    std::string what;
    // Arguments longer than 40 characters show as "..." in the failure label.
    for (const std::string &arg : c.argv) what += arg.size() > 40 ? " ..." : " " + arg;
    child_result result = run_program(utilbox(), c.argv);
    EXPECT_TRUE(result.exited(c.status)) << what << ": " << result.status;
    EXPECT_EQ(result.out, c.out) << what;
    EXPECT_TRUE(result.err.size() >= c.err_end.size() &&
                result.err.compare(result.err.size() - c.err_end.size(), std::string::npos, c.err_end) == 0)
        << what << ": " << result.err;
  }
}

// Matches do not overlap: "aa" occurs in "aaaa" twice.
int count_of(const std::string &all, const std::string &text) {
  int count = 0;
  for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) count++;
  return count;
}

// "a\n\nb" gives "a", "", "b"; a trailing newline adds no empty line.
std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}
