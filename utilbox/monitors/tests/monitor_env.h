// End-to-end support for the monitor tests. The whole test program moves
// into network and mount namespaces of its own before the first test
// (`monitor_env`): a veth pair "tva0"/"tvb0" without IPv6 (so that no packet
// moves unless a test sends it), sysfs and a tmpfs "/run" of that namespace.
// "/proc/stat" is replaced by a FIFO for the tests that must control it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child.h"

std::string utilbox(void);

// Milliseconds of the monotonic clock.
int64_t now_ms(void);

// Sends `count` Ethernet frames of `size` bytes (header included) out of
// `ifname` through a packet socket; false when the kernel refused one.
bool send_frames(const char *ifname, int count, int size);

// "/proc/stat" replaced, while the object lives, by a FIFO, so that the test
// decides what each sample of the program under test holds.
//
// A program that reads to the end of the file (`READS_TO_END`) gets one text
// per open, ended by closing the FIFO. A program that reads only the first
// line (`READS_FIRST_LINE`) would open the FIFO again before the test closed
// it and find an early end: for it the test keeps the FIFO open, and each text
// waits in the FIFO until the program's next read takes it.
class procstat_fifo {
 public:
  enum reader_kind { READS_TO_END, READS_FIRST_LINE };
  explicit procstat_fifo(reader_kind kind);
  ~procstat_fifo();
  // Hands `content` to the next open (or read) of `reader`, waits until it
  // has taken the text (and, reading to the end, closed the file) and
  // returns the time at which it opened (or read) it; -1 after `timeout_ms`.
  // A reader to the end can be held `hold_ms` in its read before the text
  // comes (a slow sample).
  int64_t feed(pid_t reader, const std::string &content, int hold_ms = 0, int timeout_ms = 20000);
  const std::string &error(void) const { return m_error; }

 private:
  int64_t feed_to_end(pid_t reader, const std::string &content, int hold_ms, int64_t end);
  int64_t feed_first_line(pid_t reader, const std::string &content, int64_t end);
  bool reader_holds(pid_t reader);
  reader_kind m_kind;
  temp_dir m_dir;
  std::string m_path;
  std::string m_error;
  int m_fd = -1;  // kept open for READS_FIRST_LINE
};

// A program running in the background; its standard output and error are
// collected by a thread.
class background_program {
 public:
  // `prepare` runs in the child before the exec.
  background_program(const std::vector<std::string> &argv, void (*prepare)(void) = nullptr);
  ~background_program();
  pid_t pid(void) const { return m_pid; }
  std::string out(void);
  std::string err(void);
  // Waits until the output holds `text` `count` times; false after the limit.
  bool wait_out(const std::string &text, int count = 1, int timeout_ms = 20000);
  // Waits for the end; returns the wait status, or -1 after the limit.
  int wait_exit(int timeout_ms = 20000);
  // Waits until `signal` is blocked or caught by the program.
  bool wait_signal_handled(int signal, int timeout_ms = 20000);

 private:
  void read_loop(int out_fd, int err_fd);
  pid_t m_pid = -1;
  int m_status = -1;
  std::thread m_reader;
  std::mutex m_mutex;
  std::string m_out;
  std::string m_err;
};

// Waits until process `pid` catches or blocks `signal`: a program of ours that
// has come that far has set itself up.
bool wait_pid_handles_signal(pid_t pid, int signal, int timeout_ms = 20000);

// One run of utilbox and what it must answer: the exit status, the whole
// standard output and the end of standard error.
struct command_case {
  std::vector<std::string> argv;
  int status;
  std::string out;
  std::string err_end;
};
// Runs each case and checks its answer.
void expect_answers(const std::vector<command_case> &cases);

// Occurrences of `text` in `all`.
int count_of(const std::string &all, const std::string &text);
// Lines of a text, without their newlines.
std::vector<std::string> lines_of(const std::string &text);
