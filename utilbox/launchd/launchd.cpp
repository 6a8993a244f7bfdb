// The service manager's start-up, loop and shutdown.
//
// Signals: SIGINT (stop), SIGCHLD (a child ended) and SIGRTMIN (a periodic
// timer fired) are blocked all the time and let through only while the loop
// waits in epoll_pwait, so a signal that arrives while a pass is at work
// wakes the next wait instead of being missed, and the timer handler never
// runs while the service tables change.
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/netlink.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "applets.h"
#include "event-feed.h"
#include "event-netlink.h"
#include "launchd.h"
#include "service-event.h"
#include "service-periodic.h"
#include "service-process.h"
#include "timer-queue.h"
#include "watch.h"
#include "logging.h"

LOG_CONTEXT(LAUNCHD);

// The loop's descriptors; each is -1 while it is closed or not yet opened.
launchd_loop launchd;

namespace {

// Most ready descriptors handled by one epoll_pwait; any more wait for the next pass.
constexpr int EPOLL_BATCH = 16;
// While descriptors are short, the feed listener rests this long between tries.
constexpr long long ACCEPT_PAUSE_MS = 1000;

volatile sig_atomic_t stop_requested = 0;
// Set by SIGCHLD: some child ended since the last reaping. Set at start, so
// that the first pass also reaps children that this process image inherited.
volatile sig_atomic_t child_ended = 1;

// Monotonic milliseconds at which the resting feed listener returns to the
// epoll set; 0 while it is in it.
long long accept_resume_at = 0;

void on_sigint(int) { stop_requested = 1; }
void on_sigchld(int) { child_ended = 1; }

// Each timer carries its own id in sival_int. The handler only queues it, and
// launchd_process_timers turns the queue into periodic service work.
void launchd_sigrt(int, siginfo_t *info, void *) { timer_queue_push(info->si_value.sival_int); }

sigset_t loop_signals(void) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGCHLD);
  sigaddset(&set, SIGRTMIN);
  return set;
}

// SIGHUP is ignored outright. SIGINT and SIGCHLD only set flags, which the loop reads between
// passes.
void install_handlers(void) {
  signal(SIGHUP, SIG_IGN);
  struct sigaction action = {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = on_sigint;
  if (sigaction(SIGINT, &action, nullptr) != 0) fatal_errno("sigaction(SIGINT) failed");
  action.sa_handler = on_sigchld;
  if (sigaction(SIGCHLD, &action, nullptr) != 0) fatal_errno("sigaction(SIGCHLD) failed");
}

// SIGCHLD is in the handler's mask, so a child ending never interrupts the timer handler while it
// pushes to the queue.
void timer_signal_init(void) {
  if (!timer_queue_init(0)) fatal_errno("Cannot allocate timer_list");
  struct sigaction action = {};
  action.sa_sigaction = launchd_sigrt;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGCHLD);
  if (sigaction(SIGRTMIN, &action, nullptr) != 0) fatal_errno("sigaction()");
}

// Each watch callback blocks the timer signal while it changes a service table, so a timer cannot
// fire against a half-updated entry.
void launchd_watch_event_update(const char *path) {
  timer_signal_guard guard;
  log_debug("Update event service handler, path %s\n", path);
  event_service_register(path);
}
void launchd_watch_event_remove(const char *path) {
  timer_signal_guard guard;
  log_debug("Remove event service handler, path %s\n", path);
  event_service_unregister(path);
}
void launchd_watch_periodic_update(const char *path) {
  timer_signal_guard guard;
  log_debug("Update periodic service handler, path %s\n", path);
  periodic_service_register(path);
}
void launchd_watch_periodic_remove(const char *path) {
  timer_signal_guard guard;
  log_debug("Remove periodic service handler, path %s\n", path);
  periodic_service_unregister(path);
}
void launchd_watch_process_update(const char *path) {
  timer_signal_guard guard;
  log_debug("Update process service handler, path %s\n", path);
  process_service_register(path);
}
void launchd_watch_process_remove(const char *path) {
  timer_signal_guard guard;
  log_debug("Remove process service handler, path %s\n", path);
  process_service_unregister(path);
}

void launchd_init(void) {
  install_handlers();
  sigset_t blocked = loop_signals();
  // The loop signals are blocked before any timer, socket or child can exist. Otherwise a signal
  // could be delivered outside epoll_pwait and run its handler mid-pass.
  sigprocmask(SIG_BLOCK, &blocked, nullptr);
  log_trace("starting initialization sequence\n");
  // The timer queue and SIGRTMIN handler come before the watches, whose registrations may arm
  // periodic timers.
  timer_signal_init();
  launchd.epoll_fd = epoll_create1(EPOLL_CLOEXEC);
  if (launchd.epoll_fd < 0) fatal_errno("epoll_create()");
  launchd.route_fd = netlink_service_open(NETLINK_ROUTE);
  launchd.uevent_fd = netlink_service_open(NETLINK_KOBJECT_UEVENT);
  launchd.event_fd = feed_event_socket();
  launchd.feed_fd = feed_subscriber_socket();
  mkdir(LAUNCHD_DIR, 0700);
  launchd.watch_fd = watch_init();
  watch_add(LAUNCHD_EVENTS_DIR, launchd_watch_event_update, launchd_watch_event_remove);
  watch_add(LAUNCHD_PERIODIC_DIR, launchd_watch_periodic_update, launchd_watch_periodic_remove);
  watch_add(LAUNCHD_SERVICES_DIR, launchd_watch_process_update, launchd_watch_process_remove);
  netlink_defines_init();
  log_trace("finished initialization sequence\n");
}

// Idempotent: a descriptor already at -1 is left alone, so the error paths and launchd_done may
// call it again.
void close_fd(int *fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

void launchd_accept(void) {
  for (;;) {
    // Accepts until the backlog is empty (EAGAIN). Each client is made non-blocking and added
    // edge-triggered, so its handlers must read until EAGAIN.
    int client = accept4(launchd.feed_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      log_warn("failed feed subsriber accept: %s (%i)\n", std::strerror(errno), errno);
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // The connection stays queued and the listener readable: it leaves
        // the epoll set for a while instead of waking every pass.
        if (epoll_ctl(launchd.epoll_fd, EPOLL_CTL_DEL, launchd.feed_fd, nullptr) == 0)
          accept_resume_at = launchd_now_ms() + ACCEPT_PAUSE_MS;
      }
      return;
    }
    log_debug("Connected feed subscriber, socket %d\n", client);
    launchd_feed_add_client(client);
    launchd_epoll_add(client, EPOLLIN | EPOLLET);
  }
}

// Puts the resting listener back into the epoll set once its pause is over, unless it was closed
// in the meantime.
void accept_resume(void) {
  if (accept_resume_at == 0 || launchd_now_ms() < accept_resume_at) return;
  accept_resume_at = 0;
  if (launchd.feed_fd >= 0) launchd_epoll_add(launchd.feed_fd, EPOLLIN);
}

// Milliseconds until the earliest timed work of the loop, or -1 for none.
int loop_timeout(void) {
  // Takes the earliest non-zero deadline. For example, accept_resume_at at now+250, a process
  // service due at now+1000 and no watch retry give 250 ms. A deadline already past gives 0, and
  // waits are capped at 60 s.
  long long next = 0;
  for (long long at : {accept_resume_at, process_service_next_time(), watch_retry_time()})
    if (at != 0 && (next == 0 || at < next)) next = at;
  if (next == 0) return -1;
  long long left = next - launchd_now_ms();
  return left <= 0 ? 0 : left > 60000 ? 60000 : static_cast<int>(left);
}

void reopen_netlink(int *fd, int protocol) {
  // Closing the broken socket also drops it from the epoll set, so the new descriptor can be added
  // without EPOLL_CTL_DEL.
  close_fd(fd);
  *fd = netlink_service_open(protocol);
  launchd_epoll_add(*fd, EPOLLIN | EPOLLET);
}

void launchd_dispatch(const struct epoll_event *event) {
  int fd = event->data.fd;
  bool broken = event->events & (EPOLLERR | EPOLLHUP);
  if (broken) log_info("Failed epoll on %s (%d)\n", launchd_fd_name(fd), fd);
  log_trace("epoll event (%x) on %s (%d)\n", event->events, launchd_fd_name(fd), fd);
  if (fd == launchd.watch_fd) {
    // On error, hangup or EPOLLRDHUP the watch descriptor is closed and never reopened, so
    // definition changes stop being seen.
    if (broken || (event->events & EPOLLRDHUP)) close_fd(&launchd.watch_fd);
    else watch_handle(fd);
  } else if (fd == launchd.route_fd) {
    // A broken netlink socket is reopened rather than closed, so kernel events keep coming.
    if (broken) reopen_netlink(&launchd.route_fd, NETLINK_ROUTE);
    else netlink_service_handle_route(fd);
  } else if (fd == launchd.uevent_fd) {
    if (broken) reopen_netlink(&launchd.uevent_fd, NETLINK_KOBJECT_UEVENT);
    else netlink_service_handle_uevent(fd);
  } else if (fd == launchd.event_fd) {
    if (broken) close_fd(&launchd.event_fd);
    else launchd_feed_handle_event(fd);
  } else if (fd == launchd.feed_fd) {
    if (broken) close_fd(&launchd.feed_fd);
    else launchd_accept();
  } else if (process_service_pidfd_ended(fd)) {
  } else if (broken) {
    // Any descriptor left over is taken to be a feed client. A broken one is dropped; otherwise
    // readable and writable are handled separately, and both may run in one event.
    launchd_feed_clear_subscriber(fd);
  } else {
    if (event->events & EPOLLIN) launchd_feed_handle_subscriber(fd);
    if (event->events & EPOLLOUT) launchd_feed_handle_writable(fd);
  }
}

// The timer signal is let through only while the loop waits, so an empty
// queue stays empty for the whole pass and needs no blocking of the signal.
void launchd_process_timers(void) {
  log_trace("processing queued timer signals\n");
  // Empty queues return without changing the signal mask. Otherwise SIGRTMIN is blocked so the
  // drain and a handler never touch the queue at once.
  if (timer_queue_empty()) return;
  timer_signal_guard guard;
  timer_queue_drain(periodic_service_timer);
}

void launchd_process_event_queue(void) {
  log_trace("processing queued events\n");
  // Each event is first given to the event services, then sent to the feed, and only then removed.
  // Events queued while handling are taken up in the same pass.
  while (launchd_event *event = event_service_queue_first()) {
    event_service_handle(event);
    launchd_feed_emit(event);
    event_service_queue_del(event);
  }
}

// Every child that ends raises SIGCHLD, which is let through only while the
// loop waits: a pass after which none came has no child to reap.
void launchd_services_cleanup(void) {
  log_trace("cleanup exited child services\n");
  // The flag is cleared before reaping. A SIGCHLD that arrives later is only delivered in the next
  // epoll_pwait, where it sets the flag again.
  if (!child_ended) return;
  child_ended = 0;
  for (;;) {
    int status;
    pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid < 0 && errno == EINTR) continue;
    if (pid < 0 && errno == ECHILD) return;
    if (pid < 0) fatal_errno("waitpid() failed");
    if (pid == 0) return;
    log_debug("Service (pid %i) finished\n", pid);
    log_debug("Cleanup finished service (pid %i)\n", pid);
    // One guard per child: the timer signal stays blocked only while that pid is passed to each
    // service table.
    timer_signal_guard guard;
    service_left_ended(pid);
    event_service_child_ended(pid);
    periodic_service_child_ended(pid);
    process_service_child_ended(pid);
  }
}

void launchd_run(void) {
  log_trace("starting main event loop\n");
  launchd_epoll_add(launchd.route_fd, EPOLLIN | EPOLLET);
  // The uevent socket and the feed listener are level-triggered; the route, event input and client
  // sockets are edge-triggered, so their handlers must drain them.
  launchd_epoll_add(launchd.uevent_fd, EPOLLIN);
  launchd_epoll_add(launchd.event_fd, EPOLLIN | EPOLLET);
  launchd_epoll_add(launchd.feed_fd, EPOLLIN);
  launchd_epoll_add(launchd.watch_fd, EPOLLIN);
  sigset_t wait_mask;
  // The wait mask is the current mask without the three loop signals. They can therefore arrive
  // only inside epoll_pwait, which then returns EINTR with count -1 and no events to dispatch.
  sigprocmask(SIG_SETMASK, nullptr, &wait_mask);
  for (int sig : {SIGINT, SIGCHLD, SIGRTMIN}) sigdelset(&wait_mask, sig);
  while (!stop_requested) {
    struct epoll_event events[EPOLL_BATCH];
    int count = epoll_pwait(launchd.epoll_fd, events, EPOLL_BATCH, loop_timeout(), &wait_mask);
    if (count < 0 && errno != EINTR) fatal_errno("epoll_wait()");
    for (int i = 0; i < count; ++i) launchd_dispatch(&events[i]);
    // After dispatch come timers, then the queued events, then reaping of children. A service
    // started by an event in this pass is not reaped until a later pass brings SIGCHLD.
    launchd_process_timers();
    launchd_process_event_queue();
    launchd_services_cleanup();
    accept_resume();
    watch_retry();
    process_service_run_due();
  }
  log_trace("finished main event loop\n");
}

// Sockets and the epoll set are closed before the service tables are torn down, so nothing new
// arrives while services are cleaned up and handed over.
int launchd_done(void) {
  log_trace("starting cleanup sequence\n");
  close_fd(&launchd.route_fd);
  close_fd(&launchd.uevent_fd);
  launchd_feed_close();
  // After launchd_feed_close these two are only set to -1, not passed to close_fd.
  launchd.event_fd = launchd.feed_fd = -1;
  close_fd(&launchd.epoll_fd);
  close_fd(&launchd.watch_fd);
  watch_free();
  event_service_cleanup();
  periodic_service_cleanup();
  process_service_cleanup();
  service_left_handover();
  event_service_queue_clear();
  netlink_defines_free();
  timer_queue_free();
  log_trace("finished cleanup sequence\n");
  return 0;
}

}  // namespace

// The previous mask is saved and restored as a whole, so nested guards leave SIGRTMIN blocked
// until the outermost one ends.
timer_signal_guard::timer_signal_guard() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGRTMIN);
  sigprocmask(SIG_BLOCK, &set, &saved_);
}

timer_signal_guard::~timer_signal_guard() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }

long long launchd_now_ms(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Nanoseconds are truncated to whole milliseconds; the monotonic clock does not jump when the
  // wall clock is set.
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

const char *launchd_fd_name(int fd) {
  if (fd == launchd.epoll_fd) return "epoll descriptor";
  if (fd == launchd.watch_fd) return "watch descriptor";
  if (fd == launchd.route_fd) return "netlink route socket";
  if (fd == launchd.uevent_fd) return "netlink uevent socket";
  if (fd == launchd.event_fd) return "event input socket";
  if (fd == launchd.feed_fd) return "feed server socket";
  // Any descriptor not held in `launchd` is named as a feed client, including pidfds.
  return "feed client socket";
}

void launchd_epoll_add(int fd, uint32_t events) {
  struct epoll_event event = {};
  event.events = events;
  event.data.fd = fd;
  // Adding is fatal on failure, while changing (launchd_epoll_mod) only logs, because a failed
  // change leaves the descriptor in the set.
  if (epoll_ctl(launchd.epoll_fd, EPOLL_CTL_ADD, fd, &event) != 0)
    fatal_errno("epoll_ctl(EPOLL_CTL_ADD)");
}

void launchd_epoll_mod(int fd, uint32_t events) {
  struct epoll_event event = {};
  event.events = events;
  event.data.fd = fd;
  if (epoll_ctl(launchd.epoll_fd, EPOLL_CTL_MOD, fd, &event) != 0)
    log_warn("epoll_ctl(EPOLL_CTL_MOD) on %s (%d) failed: %s (%i)\n", launchd_fd_name(fd), fd,
             std::strerror(errno), errno);
}

int launchd_main(int, char **) {
  launchd_init();
  launchd_run();
  return launchd_done();
}
