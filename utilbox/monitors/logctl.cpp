// `logctl`: changes the logging levels of another running utilbox process.
//
// The target's context table lies at the same address in every run of the
// same executable (utilbox is linked at a fixed address). `logctl` learns the
// table's bounds and the context names by running that executable with
// "--log4c-info" ("<first>, <end>, <count>") and "--log4c-dump" (one name a
// line, in table order), then stops the target with ptrace and writes the
// level word of each matching record (byte 16 of its 24 bytes) through
// "/proc/<pid>/mem".
//
// Only the target's executable is ever run, and only when it holds the very
// program that `logctl` runs from (the same file, or the same bytes through
// another mount): any other program would be started with our options, and
// its table would not be ours. The file is
// opened once, compared and executed through that descriptor, so it cannot
// be swapped in between; once the target is stopped it is checked again
// (logctl-target.h), and nothing is written into a process that changed.
#include <fcntl.h>
#include <fnmatch.h>
#include <getopt.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "applets.h"
#include "logctl-target.h"
#include "logging.h"
#include "parse-number.h"

LOG_CONTEXT(LOGCTL);

namespace {

constexpr size_t MAX_PATTERNS = 64;
constexpr unsigned long RECORD_BYTES = sizeof(log_context);
constexpr unsigned long LEVEL_OFFSET = offsetof(log_context, level);
constexpr size_t NAME_BYTES = 128;             // context names of up to 127 characters
constexpr unsigned long MAX_CONTEXTS = 65536;  // far above any build's table

struct logctl_pattern {
  std::string glob;
  int level;
};

struct logctl_options {
  pid_t pid = 0;  // 0: not given
  bool list = false;
  std::vector<logctl_pattern> patterns;
};

struct logctl_table {
  unsigned long first;
  unsigned long end;
  unsigned long count;
  std::vector<std::string> names;
};

// The level word of a record as the target holds it: the level, then zero.
struct logctl_level_word {
  int32_t level;
  uint32_t reserved;
};
static_assert(sizeof(logctl_level_word) == 8, "the level word is 8 bytes");

void logctl_usage(FILE *out, const char *program) {
  std::fprintf(out, "Usage: %s [OPTIONS] [PATTERN=DEBUG_LEVEL]\n", program);
  std::fprintf(out,
               "OPTIONS:\n"
               "\t-l / --list\tlist all logging contexts\n"
               "\t-p / --pid\tattach to pid\n"
               "\t-h / --help\tshow this help message\n"
               "PATTERN:\n"
               "\tcontext pattern with shell globbing support, multiple patterns could be applied\n"
               "DEBUG_LEVELS:\n\t");
  for (int level = LOG_LEVEL_DUMP; level <= LOG_LEVEL_FATAL; level++)
    std::fprintf(out, "%s, ", logging_level_name(level));
  std::fprintf(out,
               "\b\b \n"
               "For utilities logging create /etc/log4c/[UTILITY].conf\n"
               "with line [PATTERN]=[DEBUG_LEVEL], eg:\n"
               "\troot@norvix:~# cat /etc/log4c/logctl.conf\n"
               "\t*=trace\n");
}

logctl_pattern logctl_parse_pattern(const char *arg) {
  const char *equals = std::strchr(arg, '=');
  if (equals == nullptr) fatal("invalid '%s' pattern.", arg);
  // An unknown level name writes 0.
  int level = logging_level_from_name(equals + 1);
  return {std::string(arg, (size_t)(equals - arg)), level < 0 ? 0 : level};
}

logctl_options logctl_parse(int argc, char **argv) {
  static const option LONG_OPTIONS[] = {{"list", no_argument, nullptr, 'l'},
                                        {"pid", required_argument, nullptr, 'p'},
                                        {"help", no_argument, nullptr, 'h'},
                                        {nullptr, 0, nullptr, 0}};
  logctl_options opts;
  int opt;
  while ((opt = getopt_long(argc, argv, "lp:h", LONG_OPTIONS, nullptr)) != -1) {
    switch (opt) {
      case 'l':
        opts.list = true;
        break;
      case 'p': {
        uint32_t pid;
        if (!utils_parse_u32(optarg, &pid) || pid == 0 || pid > INT_MAX)
          fatal("Cannot parse '%s' as number.\n", optarg);
        opts.pid = (pid_t)pid;
        break;
      }
      case 'h':
        logctl_usage(stdout, argv[0]);
        std::exit(0);
      default:
        logctl_usage(stderr, argv[0]);
        std::exit(1);
    }
  }
  for (int i = optind; i < argc; i++) {
    if (opts.patterns.size() >= MAX_PATTERNS) fatal("increase array size, max: %zd\n", (ssize_t)MAX_PATTERNS);
    opts.patterns.push_back(logctl_parse_pattern(argv[i]));
  }
  if (opts.pid == 0) {
    if (!opts.list) fatal("required parameter -p/--pid missing.");
    opts.pid = 1;
  }
  return opts;
}

// Started with standard descriptors closed, logctl's own files would take
// their numbers and be replaced in the child that runs the target's program
// when it gets its standard input and output: each closed one is opened on
// "/dev/null" first (open takes the lowest free number).
void logctl_open_standard_fds(void) {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    if (open("/dev/null", O_RDWR) != fd) fatal_errno("cannot open /dev/null as descriptor %d", fd);
  }
}

void logctl_check_alive(pid_t pid) {
  if (kill(pid, 0) == 0) return;
  if (errno == ESRCH) fatal("pid = %d is not running.", (int)pid);
  if (errno == EPERM) fatal("pid = %d, permission denied.", (int)pid);
  fatal_errno("pid = %d", (int)pid);
}

void logctl_log_end(const char *command, int status) {
  if (WIFEXITED(status))
    log_trace("%s exit status: %d\n", command, WEXITSTATUS(status));
  else if (WIFSIGNALED(status))
    log_trace("%s terminated by %s(%d) signal\n", command, strsignal(WTERMSIG(status)),
              WTERMSIG(status));
}

// Runs the executable behind `exe_fd` as "/proc/<pid>/exe <option>" and
// hands each line of its standard output to `line` (cut to NAME_BYTES - 1
// characters; the rest of a longer line is dropped).
template <typename Handler>
void logctl_run(int exe_fd, pid_t pid, const char *option, Handler line) {
  char program[64];
  std::snprintf(program, sizeof(program), "/proc/%d/exe", (int)pid);
  std::string command = std::string(program) + " " + option;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) fatal_errno("pipe() failed");
  std::fflush(stdout);
  pid_t child = fork();
  if (child < 0) fatal_errno("fork() failed");
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null >= 0) dup2(null, STDIN_FILENO);
    char *args[] = {program, const_cast<char *>(option), nullptr};
    fexecve(exe_fd, args, environ);
    std::fprintf(stderr, "cannot run '%s': %s\n", command.c_str(), std::strerror(errno));
    _exit(127);
  }
  close(out[1]);
  FILE *output = fdopen(out[0], "r");
  if (output == nullptr) fatal_errno("fdopen() failed");
  char buf[NAME_BYTES];
  bool continued = false;  // inside the rest of an overlong line
  while (std::fgets(buf, sizeof(buf), output) != nullptr) {
    bool complete = std::strchr(buf, '\n') != nullptr;
    if (!continued) line(buf);
    continued = !complete;
  }
  std::fclose(output);
  int status;
  if (waitpid(child, &status, 0) < 0) fatal_errno("waitpid() failed.");
  logctl_log_end(command.c_str(), status);
}

std::string logctl_trim(const char *text) {
  std::string s(text);
  const char *blanks = " \t\n\v\f\r";
  size_t start = s.find_first_not_of(blanks);
  if (start == std::string::npos) return "";
  return s.substr(start, s.find_last_not_of(blanks) - start + 1);
}

logctl_table logctl_read_table(int exe_fd, pid_t pid) {
  logctl_table table = {};
  int found = 0;
  logctl_run(exe_fd, pid, "--log4c-info", [&](const char *line) {
    if (found == 0) found = std::sscanf(line, "%lx, %lx, %lu\n", &table.first, &table.end, &table.count);
  });
  if (found != 3) fatal("parameters not found");
  if (table.end < table.first || table.end - table.first != table.count * RECORD_BYTES ||
      table.count > MAX_CONTEXTS)
    fatal("got invalid log4c start and stop offset.\n");
  logctl_run(exe_fd, pid, "--log4c-dump", [&](const char *line) {
    if (table.names.size() <= table.count) table.names.push_back(logctl_trim(line));
  });
  if (table.names.size() != table.count)
    fatal("got %zu context names from %d, expected %lu.\n", table.names.size(), (int)pid,
          table.count);
  return table;
}

// Stops the target; returns the signal to hand back to it at detach (a
// signal that was being delivered when it stopped), or 0.
int logctl_attach(pid_t pid) {
  if (ptrace(PTRACE_SEIZE, pid, nullptr, nullptr) != 0 ||
      ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr) != 0)
    fatal_errno("ptrace() attach failed");
  int status;
  if (waitpid(pid, &status, __WALL) < 0) fatal_errno("waitpid() failed.");
  if (!WIFSTOPPED(status)) fatal("process is still running ...\n");
  log_trace("attached pid = %d\n", (int)pid);
  bool interrupt_stop = (status >> 16) == PTRACE_EVENT_STOP;
  return interrupt_stop ? 0 : WSTOPSIG(status);
}

void logctl_apply(int mem, const logctl_table &table, const logctl_pattern &pattern) {
  for (unsigned long i = 0; i < table.count; i++) {
    const char *name = table.names[i].c_str();
    if (fnmatch(pattern.glob.c_str(), name, 0) != 0) continue;
    log_trace("apply '%s' to '%s'\n", pattern.glob.c_str(), name);
    unsigned long addr = table.first + i * RECORD_BYTES + LEVEL_OFFSET;
    unsigned long word = 0;
    if (pread(mem, &word, sizeof(word), (off_t)addr) != (ssize_t)sizeof(word))
      fatal_errno("ptrace() peek failed");
    log_trace("addr: %p, data: %08lX\n", (void *)addr, word);
    logctl_level_word level = {pattern.level, 0};
    if (pwrite(mem, &level, sizeof(level), (off_t)addr) != (ssize_t)sizeof(level))
      fatal_errno("ptrace() poke failed");
  }
}

}  // namespace

int logctl_main(int argc, char **argv) {
  logctl_open_standard_fds();
  logctl_options opts = logctl_parse(argc, argv);
  logctl_check_alive(opts.pid);
  logctl_target target = logctl_target_open(opts.pid);
  logctl_table table = logctl_read_table(target.exe_fd, opts.pid);
  if (opts.list) {
    for (const std::string &name : table.names) std::printf(" %s\n", name.c_str());
    return 1;
  }
  int pass_signal = logctl_attach(opts.pid);
  // Stopped, the target can change no more: it must still be the process
  // that was checked.
  if (const char *why = logctl_target_changed(&target)) {
    ptrace(PTRACE_DETACH, opts.pid, nullptr, (void *)(long)pass_signal);
    fatal("pid = %d is no longer the process that was checked: %s; nothing was written.", (int)opts.pid, why);
  }
  int mem = logctl_target_open_mem(&target);
  if (mem < 0) fatal_errno("cannot open /proc/%d/mem", (int)opts.pid);
  for (const logctl_pattern &pattern : opts.patterns) logctl_apply(mem, table, pattern);
  close(mem);
  logctl_target_close(&target);
  if (ptrace(PTRACE_DETACH, opts.pid, nullptr, (void *)(long)pass_signal) != 0)
    fatal_errno("ptrace() detach failed");
  log_trace("detach pid = %d\n", (int)opts.pid);
  return 0;
}
