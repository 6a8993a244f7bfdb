// End-to-end harness for `launchd`: the test program re-executes itself in a
// private mount, network and PID namespace (through unshare), lays tmpfs over
// "/tmp", "/var/run" and "/etc/evdefs", and runs the real utilbox binary as
// `launchd`, capturing its log through a pseudo-terminal.
#pragma once

#include <sys/types.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child.h"

// Empty when the namespace is ready, else why the tests cannot run here.
const std::string &harness_skip_reason(void);
// Mounts and helper scripts, once per process. False when not possible.
bool harness_prepare(void);

#define LAUNCHD_E2E_REQUIRE()                                                     \
  do {                                                                            \
    if (!harness_prepare()) GTEST_SKIP() << harness_skip_reason();                \
  } while (0)

std::string utilbox_path(void);
void write_file(const std::string &path, const std::string &content);
std::string read_file(const std::string &path);
bool file_exists(const std::string &path);
std::vector<std::string> read_lines(const std::string &path);
// Lines of a marker file that begin with `word`.
std::vector<std::vector<std::string>> marker_lines(const std::string &name, const std::string &word);
// Waits until the process sleeps in its epoll wait: set up and idle.
bool wait_idle(pid_t pid, int timeout_ms);
long long now_ns(void);
void sleep_ms(int ms);

struct command_result {
  int status = -1;
  std::string out;
  std::string err;
};
// Runs a command to its end with the given uid (or as root when -1).
command_result run_command(const std::vector<std::string> &argv, uid_t uid = uid_t(-1));
// Sends one datagram to the event input socket.
void send_event_datagram(const std::string &datagram);

int count_fds(pid_t pid);
// User and system CPU time of a process in seconds.
double cpu_seconds(pid_t pid);
int count_zombie_children(pid_t pid);

// A running `launchd` with its log.
class launchd_process {
 public:
  ~launchd_process();
  // As root, or with the user and group id `uid` when given.
  void start(const std::string &log_levels = "launchd*=debug\nwatch=debug\n",
             uid_t uid = uid_t(-1));
  // SIGINT, then the exit status.
  int stop(void);
  // SIGINT, then the exit status when it ends within `timeout_ms`; else -1
  // (and it is killed).
  int stop_within(int timeout_ms);
  pid_t pid(void) const { return pid_; }
  bool running(void);
  std::string log(void);
  int count_log(const std::string &text);
  bool wait_log(const std::string &text, int timeout_ms, int count = 1);

 private:
  void read_loop(void);
  pid_t pid_ = -1;
  int master_ = -1;
  bool stop_reader_ = false;
  std::thread reader_;
  std::mutex mutex_;
  std::string log_;
};

// A subscriber of the feed speaking the protocol directly.
class feed_client {
 public:
  ~feed_client();
  bool connect_feed(void);
  void send_text(const std::string &text);
  // Waits until the manager has read from the text sent last (all of it, or
  // as much as it takes of an overlong one).
  bool wait_consumed(int timeout_ms);
  void subscribe(const std::vector<std::string> &events);
  // The next feed message (without its NUL), or false after the timeout.
  bool next(std::string *message, int timeout_ms);
  void close_feed(void);
  int fd(void) const { return fd_; }

 private:
  int fd_ = -1;
  int sent_ = 0;
  std::string rest_;
};

// A program running in the background whose standard output is collected.
class background_command {
 public:
  ~background_command();
  void start(const std::vector<std::string> &argv);
  std::string output(void);
  bool wait_output(const std::string &text, int timeout_ms, int count = 1);
  int count_output(const std::string &text);
  void interrupt(void);

 private:
  void read_loop(void);
  pid_t pid_ = -1;
  int out_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::string output_;
};
