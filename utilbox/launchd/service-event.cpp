// Event services: programs started for each event of the names that they
// list, as one instance or as several concurrent instances; and the queue of
// pending events that the loop hands to them and to the feed.
#include <cerrno>
#include <cstring>

#include "logging.h"
#include "service-definition.h"
#include "service.h"
#include "service-event.h"

LOG_CONTEXT(LAUNCHD_SERVICE_EVENT);

namespace {

// Number of slots added at once when an unlimited service (negative concurrent) has every slot
// taken; for example, 8 busy instances grow the vector to 16 slots.
constexpr size_t UNLIMITED_GROWTH = 8;

// A single-instance record uses pid, and a concurrent one uses instances. running counts the
// started instances whose end has not yet been seen, and for a positive concurrent it is checked
// against that limit.
struct event_service : list_node {
  service_files files;
  int concurrent = 0;
  std::vector<std::string> events;
  pid_t pid = 0;                 // single instance
  std::vector<pid_t> instances;  // concurrent: 0 = free slot
  int running = 0;
};

list_head<event_service> event_services;
list_head<launchd_event> event_queue;

// With concurrent at 0 or 1 the service runs as one instance through pid. At 2 or more it is
// capped at that many instances, and a negative value leaves it unlimited.
bool is_concurrent(const event_service *service) {
  return service->concurrent >= 2 || service->concurrent < 0;
}

event_service *find_by_path(const char *path) {
  for (event_service *s = event_services.first(); s; s = event_services.next_of(s)) {
    if (s->files.path == path) return s;
  }
  return nullptr;
}

// A null pointer lets service_fork tell an event without data apart from one whose data is empty.
const char *event_data(const launchd_event *event) {
  return event->has_data ? event->data.c_str() : nullptr;
}

const service_env *event_env(const launchd_event *event) {
  return event->has_env ? &event->env : nullptr;
}

// Running programs of the record are cleaned up after without it.
void event_service_free(event_service *service) {
  service_leave(&service->files, service->pid);
  // Skips the pid that is also held in pid, which register can copy there from instances, so that
  // no program is left twice.
  for (pid_t pid : service->instances)
    if (pid != service->pid) service_leave(&service->files, pid);
  // Unlinked before the delete so that the list never points at freed memory.
  list_head<event_service>::unlink(service);
  delete service;
}

// An event that arrives while the program runs is dropped, not queued. A failed fork leaves pid at
// zero or below, so the next event tries again.
void start_single(event_service *service, const launchd_event *event) {
  if (service->pid > 0) {
    log_info("Event service '%s' is still running (pid %i), not started for event '%s'\n",
             service->files.path.c_str(), service->pid, event->name.c_str());
    return;
  }
  service->pid = service_fork(&service->files, event_data(event), event_env(event));
  if (service->pid > 0)
    log_debug("Started event service '%s' (pid %i) for event '%s'\n", service->files.path.c_str(),
              service->pid, event->name.c_str());
}

void start_instance(event_service *service, const launchd_event *event) {
  // Only a positive limit refuses a start; for example, concurrent 3 with 3 running drops the
  // event, and a negative concurrent never does.
  if (service->concurrent > 0 && service->running >= service->concurrent) {
    log_info("Event service '%s' has maximum running instances (%i/%i), not started for event "
             "'%s'\n",
             service->files.path.c_str(), service->running, service->concurrent,
             event->name.c_str());
    return;
  }
  // The first zero slot is taken, and if there is none the vector grows by the limit (3 full slots
  // become 6) or by UNLIMITED_GROWTH. The slot is filled only after a successful fork, so a failed
  // one counts nothing.
  size_t slot = 0;
  while (slot < service->instances.size() && service->instances[slot] != 0) ++slot;
  if (slot == service->instances.size()) {
    size_t growth = service->concurrent > 0 ? size_t(service->concurrent) : UNLIMITED_GROWTH;
    service->instances.resize(service->instances.size() + growth, 0);
  }
  pid_t pid = service_fork(&service->files, event_data(event), event_env(event));
  if (pid <= 0) return;
  service->instances[slot] = pid;
  service->running++;
  log_debug("Started event service '%s' (pid %i, instance %i/%i) for event '%s'\n",
            service->files.path.c_str(), pid, service->running, service->concurrent,
            event->name.c_str());
}

}  // namespace

void event_service_register(const char *path) {
  log_debug("Registering event service, path '%s'\n", path);
  pid_t remembered = 0;
  std::vector<pid_t> remembered_instances;
  int remembered_running = 0;
  // The old record's pids are copied before unregistering, because that frees the record.
  if (event_service *old = find_by_path(path)) {
    log_debug("Clear already existing event service, path '%s'\n", path);
    remembered = old->pid;
    remembered_instances = old->instances;
    remembered_running = old->running;
    event_service_unregister(path);
  }
  service_definition def;
  definition_result result = service_definition_load(path, SERVICE_EVENT, &def);
  if (result != DEFINITION_OK) {
    SERVICE_DEFINITION_LOG_REFUSAL(result, "event", path);
    return;
  }
  event_service *service = new (std::nothrow) event_service;
  if (service == nullptr) {
    log_fatal("Failed to allocate event service record - malloc(): %s (%i)\n",
              std::strerror(ENOMEM), ENOMEM);
    return;
  }
  service->files = {path,          def.command, def.has_output,   def.has_error_output,
                    def.has_input, def.output,  def.error_output, def.input};
  service->concurrent = def.concurrent;
  service->events = std::move(def.events);
  // The running programs of a replaced version stay counted, so that their
  // ends are seen and no second instance starts beyond the limit.
  service->pid = remembered;
  service->instances = std::move(remembered_instances);
  service->running = remembered_running;
  // When the new definition is single-instance and the old one was concurrent, the first running
  // instance becomes pid, so the next event waits for it instead of starting a second copy.
  if (!is_concurrent(service) && service->pid == 0) {
    for (pid_t pid : service->instances) {
      if (pid > 0 && service->pid == 0) service->pid = pid;
    }
  }
  log_debug("Allocated event service '%s', command '%s'\n", path, def.command.c_str());
  log_info("Register event service '%s', command '%s'\n", path, def.command.c_str());
  event_services.push_front(service);
}

void event_service_unregister(const char *path) {
  log_debug("Unregistering event service, path '%s'\n", path);
  event_service *service = find_by_path(path);
  if (service == nullptr) return;
  log_info("Unregister event service '%s', command '%s'\n", path, service->files.command.c_str());
  event_service_free(service);
}

// Every registered service that lists the event name is started for it; matched only decides the
// debug message.
void event_service_handle(const launchd_event *event) {
  bool matched = false;
  for (event_service *s = event_services.first(); s; s = event_services.next_of(s)) {
    for (const std::string &name : s->events) {
      if (name != event->name) continue;
      matched = true;
      if (is_concurrent(s))
        start_instance(s, event);
      else
        start_single(s, event);
    }
  }
  if (!matched) log_debug("No event service found for '%s' event\n", event->name.c_str());
}

// Stops at the first record that holds the pid, checking its single pid before its slots. A pid
// that no record holds is ignored.
void event_service_child_ended(pid_t pid) {
  for (event_service *s = event_services.first(); s; s = event_services.next_of(s)) {
    if (s->pid == pid) {
      s->pid = 0;
      service_clean(&s->files, pid);
      return;
    }
    for (pid_t &slot : s->instances) {
      if (slot == pid) {
        slot = 0;
        s->running--;
        service_clean(&s->files, pid);
        return;
      }
    }
  }
}

void event_service_cleanup(void) {
  log_debug("clean up event services\n");
  // The safe form is needed because each free unlinks the current record.
  LIST_FOR_EACH_SAFE(event_service, service, event_services) event_service_free(service);
}

// Name, data and env are copied into the record, so the caller's buffers need not outlive the
// call; has_data and has_env keep a null argument apart from an empty one.
void event_service_queue_add(const char *name, const char *data, const service_env *env) {
  log_trace("adding event '%s' to retransmition queue\n", name);
  launchd_event *event = new (std::nothrow) launchd_event;
  if (event == nullptr) {
    log_fatal("Failed to allocate event queue record - malloc(): %s (%i)\n",
              std::strerror(ENOMEM), ENOMEM);
    return;
  }
  event->name = name;
  event->has_data = data != nullptr;
  if (data) event->data = data;
  event->has_env = env != nullptr;
  if (env) event->env = *env;
  event_queue.push_back(event);
}

// Returns the oldest event without removing it; the caller removes it with
// event_service_queue_del.
launchd_event *event_service_queue_first(void) { return event_queue.first(); }

// The event must still be linked in the queue, since it is unlinked and then deleted.
void event_service_queue_del(launchd_event *event) {
  log_trace("removing event from retransmition queue\n");
  list_head<launchd_event>::unlink(event);
  delete event;
}

// Deletes from the front until first() returns nullptr.
void event_service_queue_clear(void) {
  while (launchd_event *event = event_queue.first()) event_service_queue_del(event);
}
