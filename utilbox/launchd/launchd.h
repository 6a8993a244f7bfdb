// The service manager `launchd`: one single-threaded epoll loop over the
// definition directory watch, two kernel netlink sockets, the event input
// socket and the event feed sockets. This header is shared by all of its
// facilities: the loop (launchd.cpp), the watch, the three service kinds and
// the event sources and feed.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "list.h"

// Paths of the service manager.
inline constexpr const char LAUNCHD_DIR[] = "/tmp/launchd/";
inline constexpr const char LAUNCHD_EVENTS_DIR[] = "/tmp/launchd/events/";
inline constexpr const char LAUNCHD_PERIODIC_DIR[] = "/tmp/launchd/periodic/";
inline constexpr const char LAUNCHD_SERVICES_DIR[] = "/tmp/launchd/services/";
inline constexpr const char LAUNCHD_PID_DIR[] = "/var/run/launchd";
inline constexpr const char LAUNCHD_RUN_DIR[] = "/var/run/";
inline constexpr const char FEED_EVENT_SOCKET_PATH[] = "/var/run/launchd.evtrig.sock";
inline constexpr const char FEED_SUBSCRIBER_SOCKET_PATH[] = "/var/run/launchd.evfeed.sock";
inline constexpr const char EVFEED_CLIENT_SOCKET_PATH[] = "/var/run/evfeed.evclient.sock";
inline constexpr const char EVDEFS_DIR[] = "/etc/evdefs/";

// Largest event request, subscribe request and definition file read.
inline constexpr size_t FEED_REQUEST_MAX = 10240;

// ---- service environment (service.cpp) -----------------------------------
// Ordered name and value pairs handed to a started program.
struct service_env {
  std::vector<std::pair<std::string, std::string>> pairs;
};
// Adds a copy of the pair; a missing name or value is logged and skipped.
void service_env_add(service_env *env, const char *name, const char *value);

// ---- pending events (service-event.cpp) -----------------------------------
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

// ---- the loop (launchd.cpp) -----------------------------------------------
struct launchd_loop {
  int epoll_fd = -1;
  int watch_fd = -1;
  int route_fd = -1;
  int uevent_fd = -1;
  int event_fd = -1;
  int feed_fd = -1;
};
extern launchd_loop launchd;

// Display name of a descriptor of the loop for log messages.
const char *launchd_fd_name(int fd);
// Adds `fd` to the epoll set; fatal on failure.
void launchd_epoll_add(int fd, uint32_t events);
void launchd_epoll_mod(int fd, uint32_t events);

// Blocks the timer signal for its lifetime and restores the mask after.
class timer_signal_guard {
 public:
  timer_signal_guard();
  ~timer_signal_guard();
  timer_signal_guard(const timer_signal_guard &) = delete;
  timer_signal_guard &operator=(const timer_signal_guard &) = delete;

 private:
  sigset_t saved_;
};

// ---- the definition directory watch (watch.cpp) ----------------------------
typedef void (*watch_operation)(const char *path);
// Starts the inotify watch; returns its descriptor (fatal on failure).
int watch_init(void);
// Watches `dir`, then passes every regular file below it to `update`.
void watch_add(const char *dir, watch_operation update, watch_operation remove);
// Reads the pending inotify events and runs the operations once per path.
void watch_handle(int fd);
void watch_free(void);

// ---- services ---------------------------------------------------------------
void process_service_register(const char *path);
void process_service_unregister(const char *path);
void process_service_child_ended(pid_t pid);
void process_service_cleanup(void);
// A pid file descriptor of an adopted program became readable: the program
// ended. False when `fd` is not one of them.
bool process_service_pidfd_ended(int fd);

void periodic_service_register(const char *path);
void periodic_service_unregister(const char *path);
void periodic_service_timer(int id);
void periodic_service_child_ended(pid_t pid);
void periodic_service_cleanup(void);

void event_service_register(const char *path);
void event_service_unregister(const char *path);
void event_service_handle(const launchd_event *event);
void event_service_child_ended(pid_t pid);
void event_service_cleanup(void);

// Delay before restart number `retry_count` of a process service, in
// milliseconds: min(delay << count, 5000 - delay); a base delay of 5000 ms or
// more is bounded by itself.
long process_service_delay(long retry_delay, int retry_count);

// ---- event sources (event-netlink.cpp) ----------------------------------------
// A raw netlink socket of `protocol`, non-blocking and close-on-exec, bound to
// all multicast groups.
int netlink_service_open(int protocol);
void netlink_service_handle_route(int fd);
void netlink_service_handle_uevent(int fd);
void netlink_defines_init(void);
void netlink_defines_free(void);

// ---- event feed (event-feed.cpp) --------------------------------------------
int feed_event_socket(void);
int feed_subscriber_socket(void);
void launchd_feed_close(void);
void launchd_feed_handle_event(int fd);
void launchd_feed_add_client(int fd);
void launchd_feed_handle_subscriber(int fd);
void launchd_feed_handle_writable(int fd);
void launchd_feed_clear_subscriber(int fd);
void launchd_feed_emit(const launchd_event *event);
