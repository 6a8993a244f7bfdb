// Process services: long-running programs started at registration and
// restarted when they end, with a bounded number of quick retries and a
// growing delay. A pid file per service under "/var/run/launchd" lets a
// restarted service manager find the programs that are still running; such
// an adopted program is not our child, so its end is seen through a pid file
// descriptor in the loop's epoll set instead of SIGCHLD.
//
// The restart delay is waited out by the manager, not by a forked child: a
// program is forked only when it is to run at once, so its pid file never
// names a process that has not yet become the program (a manager restarted
// during the delay starts the one program itself), and its run time counts
// from its start.
//
// A fork that fails (out of processes) is tried again after the restart
// delay, without counting against the retry count: the program never ran.
//
// A program asked to stop (its definition removed or replaced) that has not
// ended after STOP_GRACE_MS is killed with SIGKILL.
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <vector>

#include "list.h"
#include "logging.h"
#include "service-definition.h"
#include "service.h"
#include "service-process.h"
#include "small-file.h"

LOG_CONTEXT(LAUNCHD_SERVICE_PROCESS);

namespace {

// A program that ran longer than this many seconds resets the retry count.
constexpr long RETRY_RESET_SECONDS = 5;
constexpr long RETRY_DELAY_BOUND_MS = 5000;
constexpr long long STOP_GRACE_MS = 5000;

enum process_state { PROCESS_RUNNING, PROCESS_STOPPING, PROCESS_RESTARTING };

struct process_service : list_node {
  std::string path;
  std::string command;
  bool has_output = false, has_error_output = false;
  std::string output, error_output;
  int stop_signal = SIGTERM;
  int retry_limit = 3;
  long retry_delay = 1000;
  int retry_count = 0;
  int fork_failures = 0;  // failed forks in a row
  process_state state = PROCESS_RUNNING;
  pid_t pid = 0;
  int pidfd = -1;  // watches `pid` when it was adopted from the pid file
  struct timespec start = {0, 0};
  long long restart_at = 0;  // monotonic milliseconds of a pending restart; 0: none
};

// A program sent its stop signal, killed when it has not ended by `kill_at`.
// A child stays ours until it is reaped, so its pid names it; an adopted
// program is signalled through its own pid file descriptor.
struct stopping_program : list_node {
  pid_t pid = 0;
  int pidfd = -1;
  long long kill_at = 0;
};

list_head<process_service> process_services;
list_head<stopping_program> stopping_programs;

process_service *find_by_path(const char *path) {
  for (process_service *s = process_services.first(); s; s = process_services.next_of(s)) {
    if (s->path == path) return s;
  }
  return nullptr;
}

std::string pid_file_path(const process_service *service) {
  return std::string(LAUNCHD_PID_DIR) + "/" + service_base_name(service->path) + ".pid";
}

pid_t read_pid_file(const process_service *service) {
  char text[9];
  if (small_file_text(pid_file_path(service).c_str(), text, sizeof text) <= 0) return 0;
  char *end = nullptr;
  long pid = std::strtol(text, &end, 10);
  return (end != text && pid > 0 && pid < 0x7fffffff) ? static_cast<pid_t>(pid) : 0;
}

void remove_pid_file(const process_service *service) {
  log_trace("removing process service PID, command '%s'\n", service->command.c_str());
  unlink(pid_file_path(service).c_str());
}

// True when `pid` runs the service's command: the words after the program
// name match, and the program (or, for a script, the script that the
// interpreter runs) has the command's base name. A dead program, a zombie and
// a process that reused the pid do not match.
bool runs_command(pid_t pid, const std::string &command) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::vector<std::string> running;
  std::string word;
  while (std::getline(in, word, '\0')) running.push_back(word);
  std::istringstream split(command);
  std::vector<std::string> wanted;
  while (split >> word) wanted.push_back(word);
  if (wanted.empty() || running.size() < wanted.size()) return false;
  size_t first = running.size() - wanted.size();
  for (size_t i = 1; i < wanted.size(); ++i)
    if (running[first + i] != wanted[i]) return false;
  return service_base_name(running[first]) == service_base_name(wanted[0]);
}

void unwatch(process_service *service) {
  if (service->pidfd < 0) return;
  // A copy of the descriptor (kept to kill a program that ignores its stop
  // signal) would keep it in the epoll set after the close.
  epoll_ctl(launchd.epoll_fd, EPOLL_CTL_DEL, service->pidfd, nullptr);
  close(service->pidfd);
  service->pidfd = -1;
}

// Watches an adopted program for its end; false when it cannot be watched.
bool watch_adopted(process_service *service) {
  if (service->pidfd >= 0) return true;
  int fd = static_cast<int>(syscall(SYS_pidfd_open, service->pid, 0));
  if (fd < 0) {
    log_warn("Cannot watch process service '%s' (pid %i): %s (%i)\n", service->path.c_str(),
             service->pid, std::strerror(errno), errno);
    return false;
  }
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  service->pidfd = fd;
  launchd_epoll_add(fd, EPOLLIN);
  return true;
}

void write_pid_file(const process_service *service) {
  log_trace("writing process service PID (%i), command '%s'\n", service->pid,
            service->command.c_str());
  mkdir(LAUNCHD_PID_DIR, 0700);
  std::string path = pid_file_path(service);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    log_warn("Failed to create PID file '%s'\n", path.c_str());
    return;
  }
  std::string text = std::to_string(service->pid);
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    log_warn("Failed to write PID file '%s'\n", path.c_str());
  close(fd);
}

[[noreturn]] void process_service_child(const process_service *service) {
  service_child_reset();
  int flags = O_WRONLY | O_CREAT | O_TRUNC;
  if (service->has_output) service_child_redirect(1, service->output.c_str(), flags);
  if (service->has_error_output) service_child_redirect(2, service->error_output.c_str(), flags);
  service_exec(service->command.c_str());
}

void process_service_start(process_service *service) {
  if (service->state == PROCESS_STOPPING) return;
  service->restart_at = 0;
  log_trace("checking started process service, command '%s'\n", service->command.c_str());
  // A pid of the record is ours (a child, or watched); one from the pid file
  // is adopted only when it still runs the service's command.
  bool from_file = service->pid == 0;
  if (from_file) service->pid = read_pid_file(service);
  if (service->pid > 0 && kill(service->pid, 0) == 0 &&
      (!from_file || runs_command(service->pid, service->command)) &&
      (!from_file || watch_adopted(service))) {
    log_info("Process service '%s' is still running (pid %i), not started\n",
             service->path.c_str(), service->pid);
    return;
  }
  unwatch(service);
  log_trace("starting process service, command '%s'\n", service->command.c_str());
  service_fork_prepare();
  pid_t pid = fork();
  if (pid < 0) {
    // Out of processes: tried again after the restart delay, growing with
    // every failure up to its bound, until it succeeds. The program never
    // ran, so its retry count is left alone.
    service_fork_failed("process service", errno);
    service->pid = 0;
    service->state = PROCESS_RESTARTING;
    if (service->fork_failures < 30) service->fork_failures++;
    service->restart_at =
        launchd_now_ms() + process_service_delay(service->retry_delay, service->fork_failures);
    return;
  }
  if (pid == 0) process_service_child(service);
  service->fork_failures = 0;
  log_debug("Started process service '%s' (pid %i)\n", service->path.c_str(), pid);
  service->pid = pid;
  service->state = PROCESS_RUNNING;
  if (clock_gettime(CLOCK_MONOTONIC, &service->start) != 0)
    clock_gettime(CLOCK_REALTIME, &service->start);
  write_pid_file(service);
}

void stopping_free(stopping_program *program) {
  if (program->pidfd >= 0) close(program->pidfd);
  list_head<stopping_program>::unlink(program);
  delete program;
}

// Remembers a program sent its stop signal, to kill it when it does not end.
void stopping_add(const process_service *service) {
  stopping_program *program = new (std::nothrow) stopping_program;
  if (program == nullptr) return;
  program->pid = service->pid;
  program->pidfd = service->pidfd >= 0 ? fcntl(service->pidfd, F_DUPFD_CLOEXEC, 0) : -1;
  if (service->pidfd >= 0 && program->pidfd < 0) {
    delete program;  // an adopted program that cannot be named safely is left alone
    return;
  }
  program->kill_at = launchd_now_ms() + STOP_GRACE_MS;
  stopping_programs.push_back(program);
}

void process_service_stop(process_service *service) {
  if (service->pid > 0) {
    log_debug("Terminating process service '%s' (pid %i)\n", service->path.c_str(), service->pid);
    service->state = PROCESS_STOPPING;
    kill(service->pid, service->stop_signal);
    stopping_add(service);
    remove_pid_file(service);
  }
  unwatch(service);
  log_trace("freeing process service for '%s'\n", service->path.c_str());
  list_head<process_service>::unlink(service);
  delete service;
}

void process_service_flush(process_service *service) {
  pid_t pid = service->pid;
  service->pid = 0;
  unwatch(service);
  service->state = PROCESS_RESTARTING;
  struct timespec now;
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) clock_gettime(CLOCK_REALTIME, &now);
  long ran = static_cast<long>(now.tv_sec - service->start.tv_sec);
  if (ran > RETRY_RESET_SECONDS) {
    log_debug("Process service '%s' (pid %i) has been running for %ld seconds: setting retry "
              "count to 0\n",
              service->path.c_str(), pid, ran);
    service->retry_count = 0;
  }
  // Its pid may go to any other process now.
  remove_pid_file(service);
  if (service->retry_count < service->retry_limit) {
    log_info("Process service '%s' (pid %i) exited, restarting\n", service->path.c_str(), pid);
    service->retry_count++;
    service->restart_at =
        launchd_now_ms() + process_service_delay(service->retry_delay, service->retry_count);
  } else {
    log_warn("Process service '%s' failed '%d' times in a row, not started\n",
             service->path.c_str(), service->retry_count);
  }
  log_debug("Process service '%s' (pid %i) restart: %u/%u\n", service->path.c_str(), pid,
            static_cast<unsigned>(service->retry_count), static_cast<unsigned>(service->retry_limit));
}

}  // namespace

long process_service_delay(long retry_delay, int retry_count) {
  long bound = RETRY_DELAY_BOUND_MS - retry_delay;
  if (bound <= 0) bound = retry_delay;
  long delay = retry_delay;
  for (int i = 0; i < retry_count && delay < bound; ++i) delay <<= 1;
  return delay < bound ? delay : bound;
}

void process_service_register(const char *path) {
  log_debug("Registering process service, path '%s'\n", path);
  pid_t remembered = 0;
  int remembered_fd = -1;
  if (process_service *old = find_by_path(path)) {
    log_debug("Clear already existing process service, path '%s'\n", path);
    // The new definition starts once the old program has ended: a child is
    // reaped, an adopted program keeps its watch.
    // The old record keeps its watch until it is stopped (a program that
    // ignores its stop signal is killed through it); the new one watches
    // through a copy of its own.
    remembered = old->pid;
    if (old->pidfd >= 0) {
      epoll_ctl(launchd.epoll_fd, EPOLL_CTL_DEL, old->pidfd, nullptr);
      remembered_fd = fcntl(old->pidfd, F_DUPFD_CLOEXEC, 0);
    }
    process_service_unregister(path);
  }
  service_definition def;
  definition_result result = service_definition_load(path, SERVICE_PROCESS, &def);
  if (result != DEFINITION_OK) {
    SERVICE_DEFINITION_LOG_REFUSAL(result, "process", path);
    if (remembered_fd >= 0) close(remembered_fd);
    return;
  }
  process_service *service = new (std::nothrow) process_service;
  if (service == nullptr) {
    if (remembered_fd >= 0) close(remembered_fd);
    log_fatal("Failed to allocate process service record - malloc(): %s (%i)\n",
              std::strerror(ENOMEM), ENOMEM);
    return;
  }
  service->path = path;
  service->command = def.command;
  service->has_output = def.has_output;
  service->output = def.output;
  service->has_error_output = def.has_error_output;
  service->error_output = def.error_output;
  service->stop_signal = def.stop_signal;
  service->retry_limit = def.retry_count;
  service->retry_delay = def.retry_delay;
  log_debug("Allocated process service '%s', command '%s'\n", path, def.command.c_str());
  log_info("Register process service '%s', command '%s'\n", path, def.command.c_str());
  process_services.push_front(service);
  service->pid = remembered;
  service->pidfd = remembered_fd;
  if (remembered_fd >= 0) launchd_epoll_add(remembered_fd, EPOLLIN);
  process_service_start(service);
}

void process_service_unregister(const char *path) {
  log_debug("Unregistering process service, path '%s'\n", path);
  process_service *service = find_by_path(path);
  if (service == nullptr) return;
  log_info("Unregister process service '%s', command '%s'\n", path, service->command.c_str());
  process_service_stop(service);
}

void process_service_child_ended(pid_t pid) {
  LIST_FOR_EACH_SAFE(stopping_program, program, stopping_programs) {
    if (program->pid == pid && program->pidfd < 0) stopping_free(program);
  }
  for (process_service *s = process_services.first(); s; s = process_services.next_of(s)) {
    if (s->pid == pid) {
      process_service_flush(s);
      return;
    }
  }
}

bool process_service_pidfd_ended(int fd) {
  for (process_service *s = process_services.first(); s; s = process_services.next_of(s)) {
    if (s->pidfd == fd) {
      log_debug("Adopted process service '%s' (pid %i) ended\n", s->path.c_str(), s->pid);
      process_service_flush(s);
      return true;
    }
  }
  return false;
}

long long process_service_next_time(void) {
  long long next = 0;
  for (process_service *s = process_services.first(); s; s = process_services.next_of(s))
    if (s->restart_at != 0 && (next == 0 || s->restart_at < next)) next = s->restart_at;
  for (stopping_program *p = stopping_programs.first(); p; p = stopping_programs.next_of(p))
    if (next == 0 || p->kill_at < next) next = p->kill_at;
  return next;
}

void process_service_run_due(void) {
  long long now = launchd_now_ms();
  LIST_FOR_EACH_SAFE(stopping_program, program, stopping_programs) {
    if (program->kill_at > now) continue;
    struct pollfd ended = {program->pidfd, POLLIN, 0};
    if (program->pidfd >= 0 && poll(&ended, 1, 0) == 1) {
      stopping_free(program);
      continue;
    }
    log_warn("Process program (pid %i) did not end after its stop signal, killing it\n",
             program->pid);
    if (program->pidfd >= 0)
      syscall(SYS_pidfd_send_signal, program->pidfd, SIGKILL, nullptr, 0);
    else
      kill(program->pid, SIGKILL);
    stopping_free(program);
  }
  LIST_FOR_EACH_SAFE(process_service, service, process_services) {
    if (service->restart_at != 0 && service->restart_at <= now) process_service_start(service);
  }
}

// The programs keep running with their pid files; only the records go.
void process_service_cleanup(void) {
  while (stopping_program *program = stopping_programs.first()) stopping_free(program);
  LIST_FOR_EACH_SAFE(process_service, service, process_services) {
    unwatch(service);
    list_head<process_service>::unlink(service);
    delete service;
  }
}
