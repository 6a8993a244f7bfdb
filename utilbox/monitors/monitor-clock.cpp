// Monotonic time and interruptible sleeps of the monitors.
#include "monitor-clock.h"

#include <poll.h>
#include <time.h>

namespace {
sigset_t sleep_only;  // signals let in only while sleeping
}  // namespace

int64_t monitor_now_ms(void) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

bool monitor_sleep_until(int64_t deadline_ms, const volatile sig_atomic_t *stop) {
  sigset_t during;
  sigprocmask(SIG_SETMASK, nullptr, &during);
  for (int sig = 1; sig < NSIG; sig++)
    if (sigismember(&sleep_only, sig) == 1) sigdelset(&during, sig);
  for (;;) {
    if (stop != nullptr && *stop) return false;
    int64_t left = deadline_ms - monitor_now_ms();
    if (left < 0) left = 0;
    timespec timeout = {(time_t)(left / 1000), (long)(left % 1000) * 1000000};
    // Pending signals come in here even when the deadline has passed; after a
    // handler ran (EINTR) the flag and the clock are looked at again.
    if (ppoll(nullptr, 0, &timeout, &during) == 0 && left == 0) return true;
  }
}

void monitor_on_signal(int signal, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  sigaddset(&sleep_only, signal);
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, signal);
  sigprocmask(SIG_BLOCK, &block, nullptr);
}
