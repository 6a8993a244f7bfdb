// Common utilities: pid lock files, status reports, number parsing,
// directories, descriptor flags and hex dumps.
#include "command-status.h"
#include "fd-flags.h"
#include "hexdump.h"
#include "mkdir-parent.h"
#include "parse-number.h"
#include "pidfile.h"
#include "uptime.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "child.h"
#include "logging.h"

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

// A file-scope path, so that remove_lock, a plain function with no captures handed over as the
// lock's exit handler, can reach it; each PidLockTest sets it in SetUp before any child is run.
std::string lock_path;
void remove_lock(void) { unlink(lock_path.c_str()); }

// The pid of a process that has ended and been reaped.
pid_t dead_pid() {
  // The child ends at once and waitpid reaps it, so the returned pid names no live process and a
  // lock file holding it is stale.
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

class PidLockTest : public testing::Test {
 protected:
  // Each test's lock file sits in that test's own temporary directory.
  void SetUp() override { lock_path = m_dir.file("app.pid"); }

  // Takes the lock in a child; returns its result and its pid.
  child_result take_lock(bool check_held = false) {
    // Running in a child keeps the lock, its exit handler and any exit(1) out of the test process.
    // With check_held the child prints the lock file's text, a bar and its own pid, e.g.
    // "4242\n|4242" when the file holds that pid.
    return run_child([check_held] {
      utils_pidfile_lock(lock_path.c_str(), remove_lock);
      if (check_held) std::printf("%s|%d", read_text(lock_path).c_str(), (int)getpid());
    });
  }

  temp_dir m_dir;
};

TEST_F(PidLockTest, FreshAndStaleLocksAreTakenAndRemovedAtExit) {
  // Three starting states: no file, a reaped pid, and a pid no process can have; each is expected
  // to be taken over.
  const std::string before[] = {"", std::to_string(dead_pid()) + "\n",
                                "4194304\n"};  // above the kernel's pid limit
  for (const std::string &content : before) {
    if (!content.empty()) m_dir.write("app.pid", content);
    child_result result = take_lock(true);
    EXPECT_TRUE(result.exited(0)) << result.err;
    // The text after the bar is the child's pid, so the whole output must be that pid and a
    // newline as read from the file, the bar, then the pid again.
    std::string pid = result.out.substr(result.out.find('|') + 1);
    EXPECT_EQ(result.out, pid + "\n|" + pid) << content;
    EXPECT_FALSE(std::filesystem::exists(lock_path)) << "exit handler did not remove the lock";
  }
}

TEST_F(PidLockTest, LiveHolderEndsTheRun) {
  // The file names the test process itself, which stays alive while the child runs, so the child
  // must end with status 1 and leave the file as it was.
  m_dir.write("app.pid", std::to_string(getpid()) + "\n");
  child_result result = take_lock();
  EXPECT_TRUE(result.exited(1));
  EXPECT_THAT(result.err, testing::EndsWith("]: utils: File '" + lock_path + "' is locked by pid=" +
                                            std::to_string(getpid()) + "\n"));
  EXPECT_EQ(read_text(lock_path), std::to_string(getpid()) + "\n");
}

TEST_F(PidLockTest, HolderWeMayNotSignalIsAlive) {
  // As an unprivileged user, signal 0 to init fails with EPERM.
  ASSERT_EQ(chmod(m_dir.path().c_str(), 0777), 0);
  m_dir.write("app.pid", "1\n");
  // This chmod and the one on the directory let the child still reach the directory and the file
  // once it has switched to uid 65534.
  ASSERT_EQ(chmod(lock_path.c_str(), 0666), 0);
  child_result result = run_child([] {
    // Switching users needs privilege; exit code 99 marks a run without it and becomes a skip
    // below.
    if (setuid(65534) != 0) _exit(99);
    utils_pidfile_lock(lock_path.c_str(), remove_lock);
  });
  if (result.exited(99)) GTEST_SKIP() << "cannot switch to an unprivileged user";
  EXPECT_TRUE(result.exited(1));
  EXPECT_THAT(result.err, testing::EndsWith("' is locked by pid=1\n"));
}

TEST_F(PidLockTest, InvalidContentRemovesTheFile) {
  // Letters, an empty file, zero, a negative number and trailing junk are each refused: exit 1, an
  // invalid-content message, and the file is deleted.
  for (const char *content : {"abc\n", "", "0\n", "-5\n", "12abc\n"}) {
    m_dir.write("app.pid", content);
    child_result result = take_lock();
    EXPECT_TRUE(result.exited(1)) << content;
    EXPECT_THAT(result.err, testing::EndsWith("utils: File '" + lock_path + "' content is invalid\n"));
    EXPECT_FALSE(std::filesystem::exists(lock_path)) << content;
  }
}

// Takers that start together, on a stale lock or none: at most one holds
// the lock at any time. A holder counts itself in shared memory while it
// holds the lock (a few milliseconds, as a run does).
TEST_F(PidLockTest, TakersAtOnceNeverHoldItTogether) {
  constexpr int TAKERS = 12, ROUNDS = 20;
  struct counts {
    std::atomic<int> now, most, held;
  };
  // An anonymous shared mapping is inherited across fork, so counters the takers change are seen
  // by the parent; placement new builds the atomics inside it.
  void *page = mmap(nullptr, sizeof(counts), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  counts *shared = new (page) counts{{0}, {0}, {0}};
  int failed = 0;
  for (int round = 0; round < ROUNDS; round++) {
    // most is cleared each round while held keeps counting over all rounds for the failure
    // message.
    shared->most = 0;
    // Even rounds start on a file naming a reaped pid, odd rounds on no file, since the last
    // round's unlink removed it.
    if (round % 2 == 0) m_dir.write("app.pid", std::to_string(dead_pid()) + "\n");
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> takers;
    for (int i = 0; i < TAKERS; i++) {
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        close(go[1]);
        char byte;
        // read returns 0 only at end of file, which comes once the parent closes both ends after
        // forking all takers, so they are released together; a byte or an error exits 3.
        if (read(go[0], &byte, 1) != 0) _exit(3);  // all start when the pipe closes
        // Sends each taker's standard error to /dev/null, hiding any message it logs.
        int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, STDERR_FILENO);
        utils_pidfile_lock(lock_path.c_str(), remove_lock);
        int now = ++shared->now;
        // Raises most to now with a compare-and-swap loop; a failed compare_exchange_weak reloads
        // most, so the loop ends once most is at least now.
        for (int most = shared->most; now > most && !shared->most.compare_exchange_weak(most, now);) {
        }
        shared->held++;
        // Holding for 5 ms gives overlapping holders time to push now to 2 or more.
        usleep(5000);
        shared->now--;
        std::exit(0);  // the exit handler removes the lock
      }
      takers.push_back(pid);
    }
    close(go[0]);
    close(go[1]);
    for (pid_t pid : takers) waitpid(pid, nullptr, 0);
    unlink(lock_path.c_str());
    // A round passes only when most is exactly 1: 0 means no taker got the lock, above 1 means two
    // held it at once.
    if (shared->most.load() != 1) failed++;
  }
  EXPECT_EQ(failed, 0) << shared->held.load() << " takes in " << ROUNDS << " rounds";
  // The lock of update -w and of the stats groups.
  std::printf("contract: utilbox two runs on one pid lock: tried %d failed %d\n", ROUNDS, failed);
  munmap(page, sizeof(counts));
}

TEST_F(PidLockTest, SignalMaskIsRestored) {
  // SIGUSR1 is blocked before the lock is taken; the expected "1 0" means it is still blocked
  // afterwards and SIGTERM is not.
  child_result result = run_child([] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    utils_pidfile_lock(lock_path.c_str(), remove_lock);
    sigset_t now;
    sigprocmask(SIG_BLOCK, nullptr, &now);
    std::printf("%d %d", sigismember(&now, SIGUSR1), sigismember(&now, SIGTERM));
  });
  EXPECT_EQ(result.out, "1 0");
}

TEST(UtilsTest, CommandStatusReport) {
  // Forks a child that runs body and returns its raw wait status, so the cases cover a clean exit,
  // exit codes 3 and 255, and death by SIGKILL and SIGTERM.
  auto status_of = [](std::function<void()> body) {
    pid_t pid = fork();
    if (pid == 0) {
      body();
      _exit(0);
    }
    int status;
    waitpid(pid, &status, 0);
    return status;
  };
  struct report_case {
    int status;
    std::string text;
  };
  const report_case cases[] = {
      {status_of([] {}), ""},
      {status_of([] { _exit(3); }), "'run x' failed,  exit status: '3'\n"},
      {status_of([] { _exit(255); }), "'run x' failed,  exit status: '255'\n"},
      {status_of([] { raise(SIGKILL); }), "'run x' failed, terminated by 'Killed'\n"},
      {status_of([] { signal(SIGTERM, SIG_DFL); raise(SIGTERM); }),
       "'run x' failed, terminated by 'Terminated'\n"},
  };
  for (const report_case &c : cases) {
    CaptureStderr();
    // A zero status reports nothing; the others name the command with the exit code or the
    // signal's text.
    utils_report_status("run x", c.status);
    EXPECT_EQ(GetCapturedStderr(), c.text) << c.status;
  }
}

TEST(UtilsTest, ParseUnsigned) {
  struct parse_case {
    const char *text;
    bool ok32;
    uint32_t value32;
    bool ok64;
    uint64_t value64;
  };
  // Both parsers take decimal, 0x hex and leading-zero octal and refuse empty text, trailing
  // characters, signs, a bare "0x" and "09"; the 32-bit one also refuses anything above
  // 4294967295.
  const parse_case cases[] = {
      {"0", true, 0, true, 0},
      {"42", true, 42, true, 42},
      {"0x1F", true, 31, true, 31},
      {"017", true, 15, true, 15},
      {"4294967295", true, 4294967295u, true, 4294967295u},
      {"4294967296", false, 0, true, 4294967296ull},
      {"18446744073709551615", false, 0, true, UINT64_MAX},
      {"18446744073709551616", false, 0, false, 0},
      {"", false, 0, false, 0},
      {"12a", false, 0, false, 0},
      {"12 ", false, 0, false, 0},
      {"-1", false, 0, false, 0},
      {" -1", false, 0, false, 0},
      {"0x", false, 0, false, 0},
      {"09", false, 0, false, 0},
  };
  for (const parse_case &c : cases) {
    // Seeded with 77 to show that a refused text leaves the output untouched.
    uint32_t v32 = 77;
    uint64_t v64 = 77;
    EXPECT_EQ(utils_parse_u32(c.text, &v32), c.ok32) << c.text;
    EXPECT_EQ(utils_parse_u64(c.text, &v64), c.ok64) << c.text;
    EXPECT_EQ(v32, c.ok32 ? c.value32 : 77u) << c.text;
    EXPECT_EQ(v64, c.ok64 ? c.value64 : 77u) << c.text;
  }
}

TEST(UtilsTest, MakeParentDirectory) {
  temp_dir dir;
  std::string file = dir.file("sub/file.json");
  // Creates "sub", the file's parent; a second call fails because it exists, and "a/b/c" fails
  // since "a" does not exist.
  EXPECT_EQ(utils_mkdir_parent(file.c_str()), 0);
  struct stat st;
  ASSERT_EQ(stat(dir.file("sub").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(utils_mkdir_parent(file.c_str()), -1);  // exists already
  EXPECT_EQ(utils_mkdir_parent(dir.file("a/b/c").c_str()), -1);
}

TEST(UtilsTest, DescriptorFlags) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  utils_set_cloexec(fds[0]);
  EXPECT_TRUE(fcntl(fds[0], F_GETFD) & FD_CLOEXEC);
  utils_set_nonblock(fds[0]);
  EXPECT_TRUE(fcntl(fds[0], F_GETFL) & O_NONBLOCK);
  utils_clear_nonblock(fds[0]);
  EXPECT_FALSE(fcntl(fds[0], F_GETFL) & O_NONBLOCK);
  close(fds[0]);
  close(fds[1]);

  int sock = socket(AF_INET6, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  utils_set_reuseaddr(sock);
  utils_set_v6only(sock);
  int value = 0;
  socklen_t length = sizeof(value);
  getsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &value, &length);
  EXPECT_EQ(value, 1);
  close(sock);
}

TEST(UtilsTest, DescriptorFlagFailuresAreFatal) {
  struct flag_case {
    void (*set)(int);
    std::string text;
  };
  const flag_case cases[] = {
      {utils_set_cloexec, "cannot set FD_CLOEXEC flag.\n"},
      {utils_set_nonblock, "cannot set O_NONBLOCK flags.\n"},
      {utils_clear_nonblock, "cannot set !O_NONBLOCK flags.\n"},
      {utils_set_reuseaddr, "setsockopt(SO_REUSEADDR) failed: Bad file descriptor (9)\n"},
      {utils_set_v6only, "setsockopt(IPV6_V6ONLY) failed: Bad file descriptor (9)\n"},
  };
  for (const flag_case &c : cases) {
    // Descriptor 999 is expected to be unopened, so each setter fails; the child lets its exit(1)
    // and message be checked.
    child_result result = run_child([&] { c.set(999); });
    EXPECT_TRUE(result.exited(1)) << c.text;
    EXPECT_THAT(result.err, testing::EndsWith("]: " + c.text));
  }
}

TEST(UtilsTest, Uptime) {
  long uptime = get_uptime();
  EXPECT_GT(uptime, 0);
}

TEST(HexdumpTest, Layouts) {
  const unsigned char data[] = {0x00, 0x41, 0x42, 0x7e, 0x7f, 0x20, 0x10, 0xff,
                                0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                                0x61, 0x62, 0x63};
  struct dump_case {
    size_t length;
    unsigned flags;
    unsigned long base;
    std::string text;
  };
  auto blanks = [](size_t n) { return std::string(n, ' '); };
  // The low flag bits give the bytes per line, 0 acting as 16 and 200 as 32 (19 bytes plus 13
  // blank slots). A short line is padded three blanks per missing byte, e.g. 13 * 3 after 3 of 16.
  // UNIT2 and UNIT4 print little-endian groups, 00 41 as 4100, with a partial last group
  // zero-filled, as 01 02 03 becomes 00030201. ASCII shows 0x20 to 0x7E as themselves, others as
  // dots.
  const dump_case cases[] = {
      {19, 0, 0,
       "00000000: 00 41 42 7E 7F 20 10 FF 01 02 03 04 05 06 07 08 \n"
       "00000010: 61 62 63 " + blanks(13 * 3) + "\n"},
      {19, 8 | HEXDUMP_ASCII, 0x1000,
       "00001000: 00 41 42 7E 7F 20 10 FF |.AB~. ..|\n"
       "00001008: 01 02 03 04 05 06 07 08 |........|\n"
       "00001010: 61 62 63 " + blanks(5 * 3) + "|abc|\n"},
      {6, 4 | HEXDUMP_UNIT2, 0, "00000000: 4100 7E42 \n00000004: 207F " + blanks(5) + "\n"},
      {11, 8 | HEXDUMP_UNIT4 | HEXDUMP_ASCII, 0,
       "00000000: 7E424100 FF10207F |.AB~. ..|\n"
       "00000008: 00030201 " + blanks(9) + "|...|\n"},
      {3, 1 | HEXDUMP_UNIT1, 0, "00000000: 00 \n00000001: 41 \n00000002: 42 \n"},
      {19, 200, 0,
       "00000000: 00 41 42 7E 7F 20 10 FF 01 02 03 04 05 06 07 08 61 62 63 " + blanks(13 * 3) +
           "\n"},
      {0, 0, 0, ""},
  };
  for (const dump_case &c : cases) {
    CaptureStdout();
    hexdump_print(data, c.length, c.flags, c.base);
    // Flushes stdio so that buffered output reaches the capture before it is read.
    std::fflush(stdout);
    EXPECT_EQ(GetCapturedStdout(), c.text) << std::hex << c.flags;
  }
}

TEST(HexdumpTest, ConflictingUnitsAreFatal) {
  // Each set has two unit flags at once; the child must exit 1, name the flags in hex and print
  // nothing to standard output.
  for (unsigned flags : {HEXDUMP_UNIT1 | HEXDUMP_UNIT2, HEXDUMP_UNIT2 | HEXDUMP_UNIT4 | 8u}) {
    child_result result = run_child([flags] { hexdump_print("ab", 2, flags); });
    EXPECT_TRUE(result.exited(1));
    char expected[64];
    std::snprintf(expected, sizeof(expected), "__hexdump(): invalid %0X flags given\n", flags);
    EXPECT_THAT(result.err, testing::EndsWith(expected));
    EXPECT_EQ(result.out, "");
  }
}

}  // namespace
