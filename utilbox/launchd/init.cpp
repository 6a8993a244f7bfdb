// The applet `init`: PID 1 of the bridge. It boots (mounts, tasks), keeps
// "/usr/sbin/launchd" running and reaps every process that ends.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "applets.h"
#include "launchd.h"
#include "logging.h"
#include "sysinit.h"

LOG_CONTEXT(INIT);

namespace {

constexpr char LAUNCHD_PATH[] = "/usr/sbin/launchd";

// 0 while no launchd child is running; the other values belong to a live child.
pid_t launchd_pid = 0;
long long launchd_started = 0;     // monotonic milliseconds
long long launchd_restart_at = 0;  // a throttled restart; 0: none

void launchd_start(void) {
  pid_t pid = fork();
  if (pid < 0) fatal("fork() failed\n");
  // A blocked signal mask survives execv, so the child clears whatever init has blocked before it
  // runs launchd.
  if (pid == 0) {
    char name[] = "launchd";
    char *argv[] = {name, nullptr};
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(LAUNCHD_PATH, argv);
    std::fprintf(stderr, "Cannot exec '%s'\n", LAUNCHD_PATH);
    _exit(1);
  }
  launchd_pid = pid;
  launchd_started = launchd_now_ms();
}

// Stops and continues are only logged and keep launchd_pid. An exit or a kill clears it, and then
// launchd either starts again at once or, when sysinit_restart_time returns a later time, waits in
// launchd_restart_at for launchd_restart_due.
void launchd_changed(int status) {
  if (WIFSTOPPED(status)) {
    log_debug("LAUNCHD STOPPED BY SIGNAL %d\n", WSTOPSIG(status));
    return;
  }
  if (WIFCONTINUED(status)) {
    log_debug("LAUNCHD CONTINUED\n");
    return;
  }
  if (WIFEXITED(status)) log_debug("LAUNCHD EXITED, STATUS=%d\n", WEXITSTATUS(status));
  else log_debug("LAUNCHD KILLED BY SIGNAL %d\n", WTERMSIG(status));
  launchd_pid = 0;
  if (sysinit_debug()) return;
  // One that ended at once is not started again in a hot loop.
  long long at = sysinit_restart_time(launchd_started);
  if (at > launchd_now_ms()) launchd_restart_at = at;
  else launchd_start();
}

// Runs a throttled restart once its time has come, unless a launchd is already running again.
void launchd_restart_due(void) {
  if (launchd_restart_at == 0 || launchd_now_ms() < launchd_restart_at) return;
  launchd_restart_at = 0;
  if (launchd_pid == 0 && !sysinit_debug()) launchd_start();
}

// Collects every child that changed state.
void reap(void) {
  for (;;) {
    int status;
    // WUNTRACED and WCONTINUED also report launchd's stops and continues. For other children those
    // reports are skipped, and only children that ended go to sysinit_cleanup. The loop returns
    // when no changed child is left (0) or there are no children (ECHILD).
    pid_t pid = waitpid(-1, &status, WNOHANG | WUNTRACED | WCONTINUED);
    if (pid < 0 && errno == EINTR) continue;
    if (pid < 0 && errno == EINVAL) fatal("waitpid() failed\n");
    if (pid <= 0) return;
    if (pid == launchd_pid) {
      launchd_changed(status);
    } else if (WIFEXITED(status) || WIFSIGNALED(status)) {
      log_debug("proc[%u]: exited\n", static_cast<unsigned>(pid));
      sysinit_cleanup(pid);
    }
  }
}

}  // namespace

int init_main(int, char **) {
  if (getpid() != 1) {
    std::fprintf(stderr, "Not PID 1 (%u)\n", static_cast<unsigned>(getpid()));
    return 1;
  }
  sysinit_boot();
  launchd_start();
  // Each pass reaps, runs due restarts, sets the wake-up time for a pending launchd restart and
  // then waits for a signal.
  for (;;) {
    reap();
    launchd_restart_due();
    sysinit_restart_due();
    sysinit_wake_at(launchd_restart_at);
    sysinit_wait_signals();
  }
}
