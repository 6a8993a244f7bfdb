// Periodic services: programs started by a repeating POSIX timer on the
// monotonic clock, never more than one instance at a time. The timer signals
// SIGRTMIN with the service's id; the loop queues the id and hands it back
// through periodic_service_timer(), so a timer of a record removed meanwhile
// finds nothing.
#include <csignal>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "list.h"
#include "logging.h"
#include "service-definition.h"
#include "service.h"
#include "service-periodic.h"

LOG_CONTEXT(LAUNCHD_SERVICE_PERIODIC);

namespace {

// id names the record in its timer signals. has_timer is set only once timer_create succeeds, so
// free deletes only a timer that exists.
struct periodic_service : list_node {
  service_files files;
  int period = 0;
  bool delay_first_run = false;
  pid_t pid = 0;
  int id = 0;
  timer_t timer{};
  bool has_timer = false;
};

list_head<periodic_service> periodic_services;
// Pre-incremented at each registration, so ids start at 1 and are never handed out twice.
int last_id = 0;

periodic_service *find_by_path(const char *path) {
  for (periodic_service *s = periodic_services.first(); s; s = periodic_services.next_of(s)) {
    if (s->files.path == path) return s;
  }
  return nullptr;
}

// The timer is deleted before the record goes, so it fires no more; a signal already queued
// carries an id that no longer matches.
void periodic_service_free(periodic_service *service) {
  service_leave(&service->files, service->pid);
  if (service->has_timer) timer_delete(service->timer);
  list_head<periodic_service>::unlink(service);
  delete service;
}

// On failure the caller frees the record, and has_timer tells it whether a created timer must be
// deleted.
bool periodic_service_arm(periodic_service *service) {
  log_trace("create timer for periodic service '%s'\n", service->files.path.c_str());
  struct sigevent event = {};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = SIGRTMIN;
  event.sigev_value.sival_int = service->id;
  if (timer_create(CLOCK_MONOTONIC, &event, &service->timer) != 0) {
    log_fatal("Failed to create periodic timer - timer_create(): %s (%i)\n", std::strerror(errno),
              errno);
    return false;
  }
  service->has_timer = true;
  log_trace("setup timer for periodic service '%s', period %d\n", service->files.path.c_str(),
            service->period);
  struct itimerspec timing = {};
  // The period is in milliseconds; 2500 becomes 2 s and 500000000 ns. The interval equals the
  // first expiry, so the timer fires one period after arming and then every period.
  timing.it_value.tv_sec = service->period / 1000;
  timing.it_value.tv_nsec = (service->period % 1000) * 1000000L;
  timing.it_interval = timing.it_value;
  if (timer_settime(service->timer, 0, &timing, nullptr) != 0) {
    log_fatal("Failed to start periodic timer - timer_settime(): %s (%i)\n", std::strerror(errno),
              errno);
    return false;
  }
  return true;
}

void periodic_service_start(periodic_service *service) {
  // A tick that comes while the program still runs is skipped, not deferred to its end.
  if (service->pid > 0) {
    log_info("Periodic service '%s' is still running (pid %i), not started\n",
             service->files.path.c_str(), service->pid);
    return;
  }
  service->pid = service_fork(&service->files, nullptr, nullptr);
  if (service->pid > 0)
    log_debug("Started periodic service '%s' (pid %i)\n", service->files.path.c_str(),
              service->pid);
}

}  // namespace

void periodic_service_register(const char *path) {
  log_debug("Registering periodic service, path '%s'\n", path);
  pid_t remembered = 0;
  // The old program's pid is carried over so that the new record does not start a second copy
  // while it still runs.
  if (periodic_service *old = find_by_path(path)) {
    log_debug("Clear already existing periodic service, path '%s'\n", path);
    remembered = old->pid;
    periodic_service_unregister(path);
  }
  service_definition def;
  definition_result result = service_definition_load(path, SERVICE_PERIODIC, &def);
  if (result != DEFINITION_OK) {
    SERVICE_DEFINITION_LOG_REFUSAL(result, "periodic", path);
    return;
  }
  periodic_service *service = new (std::nothrow) periodic_service;
  if (service == nullptr) {
    log_fatal("Failed to allocate periodic service record - malloc(): %s (%i)\n",
              std::strerror(ENOMEM), ENOMEM);
    return;
  }
  service->files = {path,         def.command,     def.has_output, def.has_error_output,
                    def.has_input, def.output,     def.error_output, def.input};
  service->period = def.period;
  service->delay_first_run = def.delay_first_run;
  // A fresh id, so that signals from the replaced record's timer find nothing.
  service->id = ++last_id;
  service->pid = remembered;
  // Linked before arming so that the failure path can use periodic_service_free, which unlinks.
  periodic_services.push_front(service);
  if (!periodic_service_arm(service)) {
    service->pid = 0;  // left to be cleaned up with the replaced record
    periodic_service_free(service);
    return;
  }
  log_debug("Allocated periodic service '%s', command '%s'\n", path, def.command.c_str());
  log_info("Register periodic service '%s', command '%s'\n", path, def.command.c_str());
  // Without delay_first_run the program starts at once; with it, the first run waits one full
  // period for the timer.
  if (!service->delay_first_run) periodic_service_start(service);
}

void periodic_service_unregister(const char *path) {
  log_debug("Unregistering periodic service, path '%s'\n", path);
  periodic_service *service = find_by_path(path);
  if (service == nullptr) return;
  log_info("Unregister periodic service '%s', command '%s'\n", path,
           service->files.command.c_str());
  periodic_service_free(service);
}

// A linear search by id; an id whose record has been removed matches nothing and is ignored.
void periodic_service_timer(int id) {
  for (periodic_service *s = periodic_services.first(); s; s = periodic_services.next_of(s)) {
    if (s->id == id) {
      periodic_service_start(s);
      return;
    }
  }
}

// A pid that no periodic record holds is ignored; other service kinds check it in their own lists.
void periodic_service_child_ended(pid_t pid) {
  for (periodic_service *s = periodic_services.first(); s; s = periodic_services.next_of(s)) {
    if (s->pid == pid) {
      s->pid = 0;
      service_clean(&s->files, pid);
      return;
    }
  }
}

void periodic_service_cleanup(void) {
  log_debug("clean up periodic services\n");
  // The safe form is needed because periodic_service_free unlinks the current record.
  LIST_FOR_EACH_SAFE(periodic_service, service, periodic_services) {
    periodic_service_free(service);
  }
}
