/*
 * Runs the real utilbox `launchd` end to end from inside private namespaces. A static object
 * re-executes the whole test program in those namespaces before main. `harness_prepare` (through
 * `LAUNCHD_E2E_REQUIRE`) must run in each test before anything else; it applies the `NAMESPACE`
 * mount steps and installs the helper scripts once per process. `run_command` and
 * `background_command` fork and exec with piped output. `launchd_process` keeps launchd's output,
 * read from a pseudo-terminal by a thread, in a mutex-guarded log that tests poll. `feed_client`
 * talks to the feed socket directly and splits its NUL-terminated messages.
 */
#include "harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <poll.h>
#include <sched.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "namespace_prep.h"
#include "namespaces.h"

namespace {

// The same variable name is handed to both `rerun_in_namespaces` and `ns_prepare_inside`.
const char INSIDE_VARIABLE[] = "LAUNCHD_E2E_INSIDE";
// Filled by those two calls; `harness_skip_reason` returns it for `GTEST_SKIP`.
std::string skip_reason;

// Before main: run the whole test program again inside fresh namespaces, as
// PID 1 of its PID namespace. Test listing runs as it is.
struct namespace_entry {
  // Runs during static initialization, before main.
  namespace_entry() { rerun_in_namespaces(INSIDE_VARIABLE, &skip_reason); }
} entry;

// The helper programs of the services under test. Each appends lines
// "<word> <pid> <nanoseconds> <tag>" to "/tmp/marks/<name>".
const char MARK_SCRIPT[] = R"sh(#!/bin/sh
# mark.sh NAME SECONDS TERM_DELAY TAG: runs SECONDS (0: ends at once)
f=/tmp/marks/$1
echo "start $$ $(date +%s%N) $4" >> $f
trap 'kill $! 2>/dev/null; echo "term $$ $(date +%s%N) $4" >> $f; sleep ${3:-0}; echo "end $$ $(date +%s%N) $4" >> $f; exit 0' TERM
if [ "${2:-0}" != 0 ]; then sleep $2 & wait $!; fi
echo "end $$ $(date +%s%N) $4" >> $f
)sh";

// The third run lasts six seconds; the first two end at once, later ones last.
const char PHASES_SCRIPT[] = R"sh(#!/bin/sh
f=/tmp/marks/$1
echo "start $$ $(date +%s%N)" >> $f
n=$(grep -c ^start $f)
case $n in
  1|2) ;;
  3) sleep 6 ;;
  *) sleep 1000 & wait $! ;;
esac
echo "end $$ $(date +%s%N)" >> $f
)sh";

// Event program: records its standard input and environment, then runs.
const char EVENT_SCRIPT[] = R"sh(#!/bin/sh
# event.sh NAME SECONDS, or event.sh NAME hold: runs until the test makes
# /tmp/marks/NAME.release (at most 60 seconds)
f=/tmp/marks/$1
echo "start $$ $(date +%s%N)" >> $f
cat > /tmp/marks/$1.stdin.$$
env > /tmp/marks/$1.env.$$
echo "stdout of $$"
echo "stderr of $$" >&2
if [ "${2:-0}" = hold ]; then
  i=0
  while [ ! -e /tmp/marks/$1.release ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i + 1)); done
elif [ "${2:-0}" != 0 ]; then sleep $2; fi
echo "end $$ $(date +%s%N)" >> $f
)sh";

// The scripts are written into /tmp/bin, which the namespace steps create, and made executable
// with mode 0755.
void install_script(const char *name, const char *text) {
  std::string path = std::string("/tmp/bin/") + name;
  write_file(path, text);
  chmod(path.c_str(), 0755);
}

}  // namespace

const std::string &harness_skip_reason(void) { return skip_reason; }

// Private /tmp, /run, /etc (an overlay of the machine's) and /etc/evdefs,
// and the namespace's own sysfs.
const std::vector<ns_step> NAMESPACE = {
    {ns_step::tmpfs, "/tmp", "mode=0755"},
    {ns_step::tmpfs, "/run", "mode=0755"},
    {ns_step::directory, "/tmp/.etc/upper", ""},
    {ns_step::directory, "/tmp/.etc/work", ""},
    {ns_step::overlay, "/etc", "lowerdir=/etc,upperdir=/tmp/.etc/upper,workdir=/tmp/.etc/work"},
    {ns_step::tmpfs, "/etc/evdefs", "mode=0755"},
    {ns_step::sysfs, "/sys", ""},
    {ns_step::directory, "/tmp/bin", ""},
    {ns_step::directory, "/tmp/marks", ""},
};

bool harness_prepare(void) {
  // `ns_prepare_inside` is called on every test, while the scripts and the SIGPIPE setting are
  // done only on the first success.
  static bool installed = false;
  if (!ns_prepare_inside(INSIDE_VARIABLE, NAMESPACE, &skip_reason)) return false;
  if (!installed) {
    install_script("mark.sh", MARK_SCRIPT);
    install_script("phases.sh", PHASES_SCRIPT);
    install_script("event.sh", EVENT_SCRIPT);
    // With SIGPIPE ignored, a write to a socket or pipe whose reader is gone returns EPIPE instead
    // of killing the test program. The launchd child restores the default before exec.
    signal(SIGPIPE, SIG_IGN);
    installed = true;
  }
  return true;
}

std::string utilbox_path(void) { return build_dir() + "/utilbox/utilbox"; }

// Truncates any existing file. Open and write errors are not reported.
void write_file(const std::string &path, const std::string &content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool file_exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// `getline` strips each newline, and a missing file gives an empty list.
std::vector<std::string> read_lines(const std::string &path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Marker files live in /tmp/marks, where the helper scripts append their lines.
std::vector<std::vector<std::string>> marker_lines(const std::string &name,
                                                   const std::string &word) {
  return lines_starting_with("/tmp/marks/" + name, word);
}

// Wall-clock nanoseconds since the epoch, the same scale as the scripts' `date +%s%N`, so their
// marks can be compared with test times.
long long now_ns(void) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool wait_idle(pid_t pid, int timeout_ms) {
  std::string wchan = "/proc/" + std::to_string(pid) + "/wchan";
  // The kernel function name read from wchan must match exactly; any other state, or a vanished
  // process, keeps waiting until the timeout.
  return wait_for([&] { return read_file(wchan) == "do_epoll_wait"; }, timeout_ms);
}

void sleep_ms(int ms) { usleep(useconds_t(ms) * 1000); }

namespace {

// Reads until end of file or an error.
std::string drain(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(got));
  return text;
}

}  // namespace

// Forks, runs `argv[0]` as a path (no PATH search) with stdin from /dev/null, and collects stdout
// and stderr. Failing pipes return a result with status -1.
command_result run_command(const std::vector<std::string> &argv, uid_t uid) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    // Supplementary groups and the group id are changed while still root, then the user id last.
    // Exit 126 marks a failed drop and 127 a failed exec.
    if (uid != uid_t(-1) && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0))
      _exit(126);
    std::vector<char *> words;
    for (const std::string &word : argv) words.push_back(const_cast<char *>(word.c_str()));
    words.push_back(nullptr);
    execv(words[0], words.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  command_result result;
  // stderr is read on its own thread. Otherwise a child filling the stderr pipe would block while
  // this thread waits for stdout to end.
  std::thread err_reader([&] { result.err = drain(err[0]); });
  result.out = drain(out[0]);
  err_reader.join();
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A signal death is reported as 128 plus the signal number, as shells do.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// Fire and forget from an unbound socket. A failed `sendto` is not reported.
void send_event_datagram(const std::string &datagram) {
  int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, "/var/run/launchd.evtrig.sock");
  sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr *>(&address),
         sizeof address);
  close(fd);
}

// Counts /proc entries except "." and ".."; -1 when the process has no fd directory.
int count_fds(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/fd";
  DIR *dir = opendir(path.c_str());
  if (dir == nullptr) return -1;
  int count = 0;
  while (struct dirent *entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
}

double cpu_seconds(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The command name in parentheses may contain spaces or ')', so parsing starts after the last
  // ')'. `paren + 2` skips ") ", and the first field read is the state, field 3.
  size_t paren = stat.rfind(')');
  if (paren == std::string::npos) return 0;
  std::istringstream fields(stat.substr(paren + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    // Fields 14 and 15 are the user and system times in clock ticks. For example, 150 + 100 ticks
    // at 100 ticks per second give 2.5 seconds.
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

int count_zombie_children(pid_t pid) {
  DIR *dir = opendir("/proc");
  int count = 0;
  while (struct dirent *entry = readdir(dir)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    // A process that ends after `readdir` gives an empty text, which the ')' check skips.
    std::string stat = read_file(std::string("/proc/") + entry->d_name + "/stat");
    size_t paren = stat.rfind(')');
    if (paren == std::string::npos) continue;
    std::istringstream fields(stat.substr(paren + 2));
    char state;
    pid_t parent;
    // The state and the parent pid are the two fields right after the command name.
    fields >> state >> parent;
    if (state == 'Z' && parent == pid) ++count;
  }
  closedir(dir);
  return count;
}

// ---- launchd_process --------------------------------------------------------------

launchd_process::~launchd_process() {
  // Kills and reaps launchd first, then stops the reader, which notices `stop_reader_` within one
  // 50 ms poll.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  stop_reader_ = true;
  if (reader_.joinable()) reader_.join();
  if (master_ >= 0) close(master_);
}

namespace {

// Takes the user and group id `uid` and keeps, of root's capabilities, only
// the one that the netlink sockets need to bind their multicast groups,
// across exec as an ambient capability.
bool become_user_with_netlink(uid_t uid) {
  // KEEPCAPS keeps the permitted capabilities across `setuid` from root. `setuid` clears the
  // effective set, so `capset` raises CAP_NET_ADMIN again.
  if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0 || setgroups(0, nullptr) != 0 || setgid(uid) != 0 ||
      setuid(uid) != 0)
    return false;
  // Version 3 takes two data words. CAP_NET_ADMIN is below 32, so only the first is set.
  struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  struct __user_cap_data_struct data[2] = {};
  data[0].effective = data[0].permitted = data[0].inheritable = 1u << CAP_NET_ADMIN;
  // An ambient raise needs the capability in both the permitted and inheritable sets. Ambient
  // capabilities then survive `execl` into the non-setuid binary.
  return syscall(SYS_capset, &header, data) == 0 &&
         prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_NET_ADMIN, 0, 0) == 0;
}

}  // namespace

void launchd_process::start(const std::string &log_levels, uid_t uid) {
  // The log levels are written before the fork; the child finds them through LOG4CONF.
  write_file("/tmp/log4c.conf", log_levels);
  // On a restart, the previous reader is stopped and its pseudo-terminal closed before a new one
  // is opened and the log cleared.
  if (reader_.joinable()) {
    stop_reader_ = true;
    reader_.join();
    close(master_);
  }
  stop_reader_ = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.clear();
  }
  master_ = posix_openpt(O_RDWR | O_NOCTTY);
  grantpt(master_);
  unlockpt(master_);
  std::string slave_name = ptsname(master_);
  int slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
  struct termios settings;
  tcgetattr(slave, &settings);
  // Raw mode keeps launchd's output untranslated, so the log text matches searched strings byte
  // for byte.
  cfmakeraw(&settings);
  tcsetattr(slave, TCSANOW, &settings);
  std::string binary = utilbox_path();
  pid_ = fork();
  if (pid_ == 0) {
    // A new session detaches launchd from the test's terminal. stdout and stderr both go to the
    // pseudo-terminal, so the log interleaves them.
    setsid();
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    close(master_);
    setenv("LOG4CONF", "/tmp/log4c.conf", 1);
    // An ignored SIGPIPE would be inherited across exec, so the default is restored for launchd.
    signal(SIGPIPE, SIG_DFL);
    if (uid != uid_t(-1) && !become_user_with_netlink(uid)) _exit(126);
    execl(binary.c_str(), "launchd", nullptr);
    _exit(127);
  }
  // The parent keeps no slave descriptor, so reads on the master fail once launchd and its
  // children have closed theirs.
  close(slave);
  reader_ = std::thread([this] { read_loop(); });
}

void launchd_process::read_loop(void) {
  char buffer[65536];
  while (!stop_reader_) {
    struct pollfd poller = {master_, POLLIN, 0};
    // The 50 ms poll timeout bounds how long a stop request waits.
    if (poll(&poller, 1, 50) <= 0) continue;
    ssize_t got = read(master_, buffer, sizeof buffer);
    if (got <= 0) {
      if (got < 0 && errno == EINTR) continue;
      // A failed read (for example after launchd's side closed) is retried after 20 ms instead of
      // spinning.
      sleep_ms(20);
      continue;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    log_.append(buffer, size_t(got));
  }
}

// Blocks until launchd exits, then clears `pid_` so the destructor does not kill it again.
int launchd_process::stop(void) {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGINT);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int launchd_process::stop_within(int timeout_ms) {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGINT);
  int status = 0;
  // `wait_for` repeats a non-blocking `waitpid` until it reaps launchd or the timeout passes.
  // Without an exit, launchd is killed and reaped, and -1 is returned.
  bool ended = wait_for([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, timeout_ms);
  if (!ended) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
  if (!ended) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Occurrences of a text, overlapping ones included.
static int count_occurrences(const std::string &all, const std::string &text) {
  int count = 0;
  for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++count;
  return count;
}

bool launchd_process::running(void) {
  if (pid_ <= 0) return false;
  int status;
  // A non-blocking `waitpid` returns 0 only while the child is still alive.
  return waitpid(pid_, &status, WNOHANG) == 0;
}

std::string launchd_process::log(void) {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

int launchd_process::count_log(const std::string &text) {
  return count_occurrences(log(), text);
}

bool launchd_process::wait_log(const std::string &text, int timeout_ms, int count) {
  // Counts over the whole log since `start`, so `count` must include any earlier matches.
  return wait_for([&] { return count_log(text) >= count; }, timeout_ms);
}

// ---- feed_client ----------------------------------------------------------------------

feed_client::~feed_client() { close_feed(); }

bool feed_client::connect_feed(void) {
  // SOCK_CLOEXEC keeps commands forked by the test from inheriting the feed connection.
  fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, "/var/run/launchd.evfeed.sock");
  return connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
}

bool feed_client::wait_consumed(int timeout_ms) {
  return wait_for([this] {
    int unread = -1;
    // SIOCOUTQ gives the bytes still unread in the send queue. With `sent_` 30 and 12 unread,
    // launchd has read part of the text, which counts as consumed.
    return ioctl(fd_, SIOCOUTQ, &unread) == 0 && (unread == 0 || unread < sent_);
  }, timeout_ms);
}

void feed_client::send_text(const std::string &text) {
  // The size is recorded for `wait_consumed`. MSG_NOSIGNAL avoids SIGPIPE, and the loop resends
  // after partial sends but stops at the first error.
  sent_ = int(text.size());
  size_t done = 0;
  while (done < text.size()) {
    ssize_t wrote = send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (wrote <= 0) return;
    done += size_t(wrote);
  }
}

void feed_client::subscribe(const std::vector<std::string> &events) {
  std::string request = "{\"subscribe\":{\"name\":\"test\",\"events\":[";
  // For {"a","b"} the request is {"subscribe":{"name":"test","events":["a","b"]}}. Names are
  // inserted without escaping.
  for (size_t i = 0; i < events.size(); ++i)
    request += (i ? ",\"" : "\"") + events[i] + "\"";
  send_text(request + "]}}");
}

bool feed_client::next(std::string *message, int timeout_ms) {
  long long end = now_ns() + (long long)timeout_ms * 1000000LL;
  for (;;) {
    // Bytes after a message's NUL stay in `rest_` for later calls. For example, "ab\0cd" yields
    // "ab" and leaves "cd".
    size_t nul = rest_.find('\0');
    if (nul != std::string::npos) {
      *message = rest_.substr(0, nul);
      rest_.erase(0, nul + 1);
      return true;
    }
    long long left_ms = (end - now_ns()) / 1000000LL;
    if (left_ms <= 0) return false;
    struct pollfd poller = {fd_, POLLIN, 0};
    // The poll waits at most the remaining milliseconds; a timeout or interrupt loops back to
    // recheck the deadline.
    if (poll(&poller, 1, int(left_ms)) <= 0) continue;
    char buffer[65536];
    ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
    // A closed or failed connection ends the wait with false even before the deadline.
    if (got <= 0) return false;
    rest_.append(buffer, size_t(got));
  }
}

void feed_client::close_feed(void) {
  // Safe to call twice, since `fd_` becomes -1 after closing.
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

// ---- background_command ---------------------------------------------------------------

background_command::~background_command() {
  // Killing the child first lets the reader thread reach end of file and be joined.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (reader_.joinable()) reader_.join();
  if (out_ >= 0) close(out_);
}

// Only stdout is piped; stdin and stderr are inherited from the test program.
void background_command::start(const std::vector<std::string> &argv) {
  int out[2];
  if (pipe(out) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], 1);
    close(out[0]);
    std::vector<char *> words;
    for (const std::string &word : argv) words.push_back(const_cast<char *>(word.c_str()));
    words.push_back(nullptr);
    execv(words[0], words.data());
    _exit(127);
  }
  close(out[1]);
  out_ = out[0];
  reader_ = std::thread([this] { read_loop(); });
}

void background_command::read_loop(void) {
  char buffer[4096];
  ssize_t got;
  // Reads until end of file, which comes once the child and any process holding its stdout have
  // exited.
  while ((got = read(out_, buffer, sizeof buffer)) > 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    output_.append(buffer, size_t(got));
  }
}

std::string background_command::output(void) {
  std::lock_guard<std::mutex> lock(mutex_);
  return output_;
}

int background_command::count_output(const std::string &text) {
  return count_occurrences(output(), text);
}

bool background_command::wait_output(const std::string &text, int timeout_ms, int count) {
  return wait_for([&] { return count_output(text) >= count; }, timeout_ms);
}

void background_command::interrupt(void) {
  if (pid_ <= 0) return;
  kill(pid_, SIGINT);
  // Reaping here sets `pid_` to -1, so the destructor does not signal a reused pid.
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}
