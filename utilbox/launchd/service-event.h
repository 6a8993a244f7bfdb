// Event services (service-event.cpp): programs started by named events, and
// the queue of pending events that the loop hands to them and to the feed.
#pragma once

#include <sys/types.h>

#include <string>

#include "list.h"
#include "service.h"

struct launchd_event : list_node {
  std::string name;
  bool has_data = false;
  std::string data;
  bool has_env = false;
  service_env env;
};
// Queues a copy of the event at the back of the event queue.
void event_service_queue_add(const char *name, const char *data, const service_env *env);
// Front of the queue, or nullptr; removing frees the record.
launchd_event *event_service_queue_first(void);
void event_service_queue_del(launchd_event *event);
void event_service_queue_clear(void);

void event_service_register(const char *path);
void event_service_unregister(const char *path);
void event_service_handle(const launchd_event *event);
void event_service_child_ended(pid_t pid);
void event_service_cleanup(void);
