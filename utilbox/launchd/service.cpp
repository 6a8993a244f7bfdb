/*
 * Starts service programs in a forked child that resets signals and descriptors, applies the
 * environment, points standard input at a configured file, a freshly written data file or
 * /dev/null, sends output to per-pid files and executes the command. After the program is reaped,
 * service_clean renames those output files onto their final paths and removes the data file.
 * Programs whose record is dropped while running stay in left_programs until service_left_ended
 * cleans them, or service_left_handover passes them to a forked helper. Fork and file failures are
 * rate-limited; the child side uses a shared page that service_fork_prepare maps before forking.
 */
#include "service.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "list.h"
#include "logging.h"

LOG_CONTEXT(LAUNCHD_SERVICE);

namespace {

// At most 127 words reach execvp and any further words are dropped; the array keeps one more slot
// for the terminating null.
constexpr int COMMAND_WORDS_MAX = 127;

// A running program whose record is gone.
struct left_program : list_node {
  service_files files;
  pid_t pid = 0;
};
// Owns its nodes: they are allocated in service_leave and deleted in service_left_ended or
// service_left_handover.
list_head<left_program> left_programs;

// Example: output "/var/log/a" and pid 42 give "/var/log/a.out.42", so concurrent runs of one
// service write separate files.
std::string out_path(const std::string &path, pid_t pid) {
  return path + ".out." + std::to_string(pid);
}

// Example: definition "/etc/services/a.json" and pid 42 give "/tmp/a.json.in.42"; only the base
// name and the pid tell the files apart.
std::string input_path(const std::string &definition, pid_t pid) {
  return "/tmp/" + service_base_name(definition) + ".in." + std::to_string(pid);
}

// A program whose files cannot be made (a full /tmp) fails in the child,
// before exec, at every start. The children share one page with the time of
// the last such message, so that the log gets one now and then for all of
// them, with the number of failures in between.
struct child_failure_log {
  // Monotonic milliseconds of the last logged failure; 0 until the first, which is therefore
  // always logged.
  std::atomic<long long> logged_at;
  std::atomic<unsigned long> unlogged;
};
// Stays null when the page cannot be mapped, and each failing child then logs its own message.
child_failure_log *child_failures = nullptr;

[[noreturn]] void child_file_failed(const char *path, const char *use) {
  // Saved so that the clock and atomic calls below cannot change the error that fatal_errno
  // reports.
  int err = errno;
  unsigned long unlogged = 0;
  if (child_failures != nullptr) {
    long long now = launchd_now_ms();
    long long last = child_failures->logged_at.load();
    // Only one child wins the exchange per interval; a child that finds the interval unexpired or
    // loses the race counts itself and exits with status 1 without logging. Example: last logged
    // at 1000 ms, now 5000 ms, interval 10000 ms: only counted.
    if ((last != 0 && now - last < START_FAILURE_LOG_MS) ||
        !child_failures->logged_at.compare_exchange_strong(last, now)) {
      child_failures->unlogged.fetch_add(1);
      _exit(1);
    }
    // The winner takes the count and resets it, so each silent failure is reported once.
    unlogged = child_failures->unlogged.exchange(0);
  }
  errno = err;
  if (unlogged == 0) fatal_errno("open(%s) for %s failed", path, use);
  fatal_errno("open(%s) for %s failed (%lu such failures not logged before)", path, use, unlogged);
}

// The data file lies in a world-writable directory under a predictable name:
// it is created afresh, never through an existing file or link.
void write_input_file(const std::string &path, const char *data) {
  // Removing first clears a leftover of an earlier program with the same pid; O_EXCL and
  // O_NOFOLLOW then refuse anything created in between.
  unlink(path.c_str());
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) child_file_failed(path.c_str(), "writing");
  // The NUL is written too, so the program reads the data followed by one zero byte.
  size_t length = std::strlen(data) + 1;
  size_t done = 0;
  while (done < length) {
    ssize_t wrote = write(fd, data + done, length - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) child_file_failed(path.c_str(), "writing");
    done += static_cast<size_t>(wrote);
  }
  close(fd);
}

[[noreturn]] void service_child(const service_files *files, const char *data,
                                const service_env *env) {
  // Runs first, so descriptors inherited from the manager are closed before the redirections open
  // the program's own files.
  service_child_reset();
  if (env) {
    for (const auto &pair : env->pairs) setenv(pair.first.c_str(), pair.second.c_str(), 1);
    logging_environment_changed();
  }
  // The child's own pid names its files, the same pid the parent gets from fork and later passes
  // to service_clean.
  pid_t self = getpid();
  if (files->has_input) {
    service_child_redirect(0, files->input.c_str(), O_RDONLY);
  } else if (data) {
    std::string path = input_path(files->path, self);
    write_input_file(path, data);
    service_child_redirect(0, path.c_str(), O_RDONLY);
  } else {
    service_child_redirect(0, "/dev/null", O_RDONLY);
  }
  if (files->has_output)
    service_child_redirect(1, out_path(files->output, self).c_str(), O_WRONLY | O_CREAT | O_TRUNC);
  if (files->has_error_output)
    service_child_redirect(2, out_path(files->error_output, self).c_str(),
                           O_WRONLY | O_CREAT | O_TRUNC);
  service_exec(files->command.c_str());
}

}  // namespace

void service_env_add(service_env *env, const char *name, const char *value) {
  if (name == nullptr || value == nullptr) {
    log_info("Invalid ENV param: %s=%s\n", name ? name : "NULL", value ? value : "NULL");
    return;
  }
  if (env->pairs.capacity() == env->pairs.size()) env->pairs.reserve(env->pairs.size() + 10);
  env->pairs.emplace_back(name, value);
}

std::string service_base_name(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void service_signals_reset(void) {
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int sig = 1; sig < SIGRTMAX; ++sig) sigaction(sig, &action, nullptr);
  sigset_t empty;
  sigemptyset(&empty);
  sigprocmask(SIG_SETMASK, &empty, nullptr);
}

void service_child_reset(void) {
  service_signals_reset();
  struct rlimit limit;
  unsigned long last = 1024;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    last = limit.rlim_cur;
  // Closes descriptors 3 through last-1 in one call, falling back to closing each in turn.
  // Example: a soft limit of 256 closes 3 through 255.
  if (last > 3 && close_range(3, static_cast<unsigned>(last - 1), 0) != 0) {
    for (unsigned long fd = 3; fd < last; ++fd) close(static_cast<int>(fd));
  }
}

void service_child_redirect(int target, const char *path, int flags) {
  int fd = open(path, flags, 0644);
  if (fd < 0) child_file_failed(path, (flags & O_WRONLY) ? "writing" : "reading");
  // When open already returned the target number, nothing needs moving; otherwise the new
  // descriptor replaces the target and the extra one is closed.
  if (fd != target) {
    dup2(fd, target);
    close(fd);
  }
}

void service_exec(const char *command) {
  // A copy, because strtok_r writes NULs into the text it splits; runs of blanks yield no empty
  // words.
  std::string text = command;
  char *words[COMMAND_WORDS_MAX + 1];
  int count = 0;
  char *save = nullptr;
  for (char *word = strtok_r(text.data(), " ", &save); word && count < COMMAND_WORDS_MAX;
       word = strtok_r(nullptr, " ", &save)) {
    words[count++] = word;
  }
  words[count] = nullptr;
  // execvp searches PATH and returns only on failure, which, like an empty command, ends in fatal.
  if (count > 0) execvp(words[0], words);
  fatal("can't exec %s", command);
}

void service_fork_prepare(void) {
  if (child_failures != nullptr) return;
  void *page = mmap(nullptr, sizeof(child_failure_log), PROT_READ | PROT_WRITE,
                    MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  // MAP_SHARED keeps one page for the manager and every child forked after this call, so their
  // counters are the same memory.
  if (page != MAP_FAILED) child_failures = new (page) child_failure_log{{0}, {0}};
}

pid_t service_fork(const service_files *files, const char *data, const service_env *env) {
  log_trace("starting service, command '%s'\n", files->command.c_str());
  service_fork_prepare();
  if (files->has_input && data)
    log_info("service '%s' input conflict, using file '%s'\n", files->path.c_str(),
             files->input.c_str());
  pid_t pid = fork();
  // Returns 0, which callers read as nothing started.
  if (pid < 0) {
    service_fork_failed("porcess", errno);
    return 0;
  }
  if (pid == 0) service_child(files, data, env);
  return pid;
}

// Out of processes, every start attempt fails: the log gets one line now and
// then, not one per attempt.
void service_fork_failed(const char *what, int err) {
  static long long logged_at = 0;
  static unsigned long unlogged = 0;
  long long now = launchd_now_ms();
  // Example: a failure logs at once; failures 3 s and 8 s later only count; one at 11 s logs with
  // "(2 such failures not logged before)".
  if (logged_at != 0 && now - logged_at < START_FAILURE_LOG_MS) {
    ++unlogged;
    return;
  }
  if (unlogged == 0)
    log_fatal("Failed to fork %s - fork(): %s (%i)\n", what, std::strerror(err), err);
  else
    log_fatal("Failed to fork %s - fork(): %s (%i) (%lu such failures not logged before)\n", what,
              std::strerror(err), err, unlogged);
  logged_at = now;
  unlogged = 0;
}

void service_clean(const service_files *files, pid_t pid) {
  log_trace("finishing service, command '%s' (pid %i)\n", files->command.c_str(), pid);
  // The rename replaces the previous output, so the output path holds the last finished run; its
  // result is not checked.
  if (files->has_output) rename(out_path(files->output, pid).c_str(), files->output.c_str());
  if (files->has_error_output)
    rename(out_path(files->error_output, pid).c_str(), files->error_output.c_str());
  unlink(input_path(files->path, pid).c_str());
}

void service_leave(const service_files *files, pid_t pid) {
  if (pid <= 0) return;
  left_program *program = new (std::nothrow) left_program;
  // Without memory the program is not tracked and its files stay as they are.
  if (program == nullptr) return;
  program->files = *files;
  program->pid = pid;
  left_programs.push_back(program);
}

void service_left_ended(pid_t pid) {
  LIST_FOR_EACH_SAFE(left_program, program, left_programs) {
    if (program->pid != pid) continue;
    service_clean(&program->files, pid);
    list_head<left_program>::unlink(program);
    delete program;
  }
}

// The manager ends while programs run: a helper outlives it, waits for each
// program through a pid file descriptor (taken while the program is still an
// unreaped child, so that its pid cannot name another process) and cleans up
// after it.
void service_left_handover(void) {
  std::vector<std::pair<int, left_program *>> watched;
  for (left_program *p = left_programs.first(); p; p = left_programs.next_of(p)) {
    // Programs whose pid file descriptor cannot be opened are dropped without cleanup.
    int fd = static_cast<int>(syscall(SYS_pidfd_open, p->pid, 0));
    if (fd >= 0) watched.emplace_back(fd, p);
  }
  pid_t helper = watched.empty() ? 0 : fork();
  if (helper < 0)
    log_warn("Cannot fork the helper that cleans up after running programs: %s (%i)\n",
             std::strerror(errno), errno);
  if (helper == 0 && !watched.empty()) {
    service_signals_reset();
    std::vector<struct pollfd> polls;
    for (const auto &entry : watched) polls.push_back({entry.first, POLLIN, 0});
    size_t left = polls.size();
    while (left > 0) {
      if (poll(polls.data(), polls.size(), -1) < 0) {
        if (errno == EINTR) continue;
        _exit(1);
      }
      for (size_t i = 0; i < polls.size(); ++i) {
        // Handled entries hold fd -1, which poll ignores and this loop skips.
        if (polls[i].fd < 0 || !(polls[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        service_clean(&watched[i].second->files, watched[i].second->pid);
        close(polls[i].fd);
        polls[i].fd = -1;
        --left;
      }
    }
    _exit(0);
  }
  // The manager drops its descriptors and frees every record whether or not the helper started;
  // the helper works on its own copies.
  for (const auto &entry : watched) close(entry.first);
  while (left_program *program = left_programs.first()) {
    list_head<left_program>::unlink(program);
    delete program;
  }
}
