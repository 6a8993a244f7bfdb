// The service manager `launchd`: one single-threaded epoll loop over the
// definition directory watch, two kernel netlink sockets, the event input
// socket and the event feed sockets. This header holds the paths of the
// manager and the loop (launchd.cpp); each facility has its own header:
// watch.h, service-process.h, service-periodic.h, service-event.h,
// event-netlink.h and event-feed.h.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <cstdint>
#include <string>

// Paths of the service manager.
inline constexpr const char LAUNCHD_DIR[] = "/tmp/launchd/";
inline constexpr const char LAUNCHD_EVENTS_DIR[] = "/tmp/launchd/events/";
inline constexpr const char LAUNCHD_PERIODIC_DIR[] = "/tmp/launchd/periodic/";
inline constexpr const char LAUNCHD_SERVICES_DIR[] = "/tmp/launchd/services/";
inline constexpr const char LAUNCHD_PID_DIR[] = "/var/run/launchd";
inline constexpr const char LAUNCHD_RUN_DIR[] = "/var/run/";
inline constexpr const char EVDEFS_DIR[] = "/etc/evdefs/";

// Largest event request, subscribe request and definition file read.
inline constexpr size_t FEED_REQUEST_MAX = 10240;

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

// The monotonic clock in milliseconds.
long long launchd_now_ms(void);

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
