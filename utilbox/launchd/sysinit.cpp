// The task table of `init`, its console handling, the debug mode and the
// signal work: shutdown through "/etc/rc.stop" and the reboot sequence, crash
// reboot and the debug toggle.
#include "sysinit.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "launchd.h"
#include "logging.h"
#include "service.h"
#include "small-file.h"
#include "sysmount.h"

LOG_CONTEXT(LAUNCHD_SYSINIT);

namespace {

constexpr char CONSOLE_DEFAULT[] = "/dev/console";
constexpr char DEV_NULL[] = "/dev/null";
constexpr char DEBUG_FILE[] = "/init-debug";
// Minimum spacing between two starts of a task restarted through sysinit_restart_time.
constexpr long long RESTART_SPACING_MS = 1000;

struct task {
  const char *console;  // nullptr: none; "": the console
  const char *name;
  const char *command;
  // 0 while not running; sysinit_cleanup finds the task of a reaped child by this pid.
  pid_t pid;
  void (*start)(task *);
  void (*finish)(task *);
  long long started;     // monotonic milliseconds
  long long restart_at;  // a throttled restart; 0: none
};

void exec_task(task *t);
void exec_done(task *t);
void exec_restart(task *t);
void exec_shutdown_done(task *t);

// The sysstart task runs once and then finishes the overlay mount, askconsole is started again
// each time it ends, and shutdown reboots once it ends.
task tasks[] = {
    {nullptr, "sysstart", "/etc/rc.sysinit", 0, exec_task, exec_done, 0, 0},
    {"", "askconsole", "/etc/rc.console", 0, exec_task, exec_restart, 0, 0},
    {nullptr, "shutdown", "/etc/rc.stop", 0, exec_task, exec_shutdown_done, 0, 0},
};

bool debug_mode = false;

// Set by the handlers, consumed by the loop.
volatile sig_atomic_t shutdown_requested = 0;
// A counter rather than a flag, so each SIGHUP toggles debug mode once even when several arrive
// before the loop runs.
volatile sig_atomic_t hangups = 0;

const int SHUTDOWN_SIGNALS[] = {SIGTERM, SIGINT, SIGUSR1, SIGUSR2};

// nanosleep stores the remaining time in left, so a signal only resumes the wait and the full time
// is slept.
void sleep_seconds(int seconds) {
  struct timespec left = {seconds, 0};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

task *task_by_name(const char *name) {
  for (task &t : tasks)
    if (std::strcmp(t.name, name) == 0) return &t;
  return nullptr;
}

// CONSOLE takes precedence over console; with neither set, /dev/console is used.
const char *console_path(void) {
  if (const char *path = getenv("CONSOLE")) return path;
  if (const char *path = getenv("console")) return path;
  return CONSOLE_DEFAULT;
}

void setup_term(void) {
  log_trace("Initializing TTY settings\n");
  struct termios tty;
  if (tcgetattr(STDIN_FILENO, &tty) != 0) {
    log_warn("tcgetattr() failed: %s (%i)\n", std::strerror(errno), errno);
    return;
  }
  // Keeps only speed, character size, stop bits, parity and hardware flow control from the current
  // flags; everything else is cleared.
  tty.c_cflag &= CBAUD | CBAUDEX | CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS;
  tty.c_cflag |= CREAD | HUPCL | CLOCAL;
  tty.c_cc[VINTR] = 3;     // ^C
  tty.c_cc[VQUIT] = 28;    // ^'\'
  tty.c_cc[VERASE] = 127;  // DEL
  tty.c_cc[VKILL] = 21;    // ^U
  tty.c_cc[VEOF] = 4;      // ^D
  tty.c_cc[VSTART] = 17;   // ^Q
  tty.c_cc[VSTOP] = 19;    // ^S
  tty.c_cc[VSUSP] = 26;    // ^Z
  // Input, output and local flags are replaced as a whole, not merged with the current ones.
  tty.c_iflag = ICRNL | IXON | IXOFF;
  tty.c_oflag = OPOST | ONLCR;
  tty.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &tty) != 0)
    log_warn("tcsetattr() failed: %s (%i)\n", std::strerror(errno), errno);
}

void setup_ctty(void) {
  // A new session without a controlling terminal is needed before TIOCSCTTY can make standard
  // input this session's terminal.
  setsid();
  if (ioctl(STDIN_FILENO, TIOCSCTTY, 1) != 0)
    log_warn("ioctl(TIOCSCTTY) failed: %s (%i)\n", std::strerror(errno), errno);
  // Makes this process group the foreground group, so keys like ^C send their signals to the
  // program.
  if (tcsetpgrp(STDIN_FILENO, getpgrp()) != 0)
    log_warn("tcsetpgrp() failed: %s (%i)\n", std::strerror(errno), errno);
}


void exec_task(task *t) {
  pid_t pid = fork();
  if (pid < 0) {
    log_fatal("Cannot execute '%s' task: fork() failed: %s (%i)\n", t->name, std::strerror(errno),
              errno);
    return;
  }
  if (pid == 0) {
    service_child_reset();
    // Only console tasks get new standard streams, terminal settings and a controlling terminal;
    // the others keep descriptors 0 to 2 from init.
    if (t->console) {
      patch_stdio(t->console[0] ? t->console : console_path());
      setup_term();
      setup_ctty();
    }
    service_exec(t->command);
  }
  log_info("Executed '%s' task: %s (pid %i)\n", t->name, t->command, pid);
  // The pid lets sysinit_cleanup match the task when it is reaped; started feeds the restart
  // spacing.
  t->pid = pid;
  t->started = launchd_now_ms();
}

void sysinit_execute(const char *name) {
  task *t = task_by_name(name);
  log_debug("Starting '%s' task: %s\n", t->name, t->command);
  // Cleared first, so after a failed fork the task reads as not running.
  t->pid = 0;
  t->start(t);
}

// "/etc/rc.sysinit" has ended: the overlay is finished in a child, so that
// init keeps reaping meanwhile.
void exec_done(task *t) {
  pid_t pid = fork();
  if (pid < 0) {
    log_fatal("Cannot execute '%s' task: fork() failed: %s (%i)\n", t->name, std::strerror(errno),
              errno);
    return;
  }
  if (pid == 0) {
    service_child_reset();
    patch_stdio(sysinit_stdio_path());
    sysmount_done();
    log_info("System startup is finished\n");
    // _exit skips exit handlers and stdio buffers inherited from init.
    _exit(0);
  }
  log_debug("Finalizing '%s' task (pid %i)\n", t->name, pid);
}

// Example: started at 10000 ms and ended at 10400 ms: restart_at 11000 is left to
// sysinit_restart_due; ended at 12000 ms: started again at once.
void exec_restart(task *t) {
  long long at = sysinit_restart_time(t->started);
  if (at > launchd_now_ms()) t->restart_at = at;
  else sysinit_execute(t->name);
}

[[noreturn]] void exec_reboot(void) {
  // With SIGCHLD ignored, the killed children are reaped by the kernel and no handler runs.
  signal(SIGCHLD, SIG_IGN);
  // kill(-1) reaches every process except init; SIGKILL after one second ends those that outlasted
  // SIGTERM, and each sync flushes writes first.
  kill(-1, SIGTERM);
  sync();
  sleep_seconds(1);
  kill(-1, SIGKILL);
  sync();
  sleep_seconds(1);
  pid_t pid = vfork();
  if (pid == 0) {
    reboot(RB_AUTOBOOT);
    _exit(0);
  }
  for (;;) pause();
}

void exec_shutdown_done(task *t) {
  log_debug("Finalizing '%s' task\n", t->name);
  exec_reboot();
}

void signal_shutdown(void) {
  log_info("Restarting system\n");
  // Runs before the check, so a repeated request still switches the standard streams.
  patch_stdio(debug_mode ? CONSOLE_DEFAULT : DEV_NULL);
  if (task_by_name("shutdown")->pid != 0) return;  // already on its way down
  sysinit_execute("shutdown");
}

// Runs in the handler: only async-signal-safe calls.
void signal_crash(int) {
  static const char MESSAGE[] = "init: Init crashed, restarting system!\n";
  ssize_t ignored = write(STDERR_FILENO, MESSAGE, sizeof MESSAGE - 1);
  int kmsg = open("/dev/kmsg", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (kmsg >= 0) {
    ignored = write(kmsg, MESSAGE, sizeof MESSAGE - 1);
    close(kmsg);
  }
  (void)ignored;
  sync();
  // The pause leaves time for the messages and the flush before the reboot.
  sleep_seconds(2);
  reboot(RB_AUTOBOOT);
  for (;;) pause();
}

void on_shutdown(int) { shutdown_requested = 1; }
void on_hangup(int) { hangups = hangups + 1; }
// Empty handlers only let SIGCHLD and SIGALRM interrupt sigsuspend: by default SIGCHLD is
// discarded and SIGALRM would end init.
void on_child(int) {}
void on_alarm(int) {}

// These signals stay blocked except inside sigsuspend, so their work runs only from the loop.
sigset_t deferred_signals(void) {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : SHUTDOWN_SIGNALS) sigaddset(&set, sig);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGCHLD);
  sigaddset(&set, SIGALRM);
  return set;
}

bool cmdline_has(const char *word) {
  char text[2049];
  // A substring test, so "init_debug" also matches inside a longer word.
  return small_file_text("/proc/cmdline", text, sizeof text) > 0 && std::strstr(text, word) != nullptr;
}

// The first system mount, with the debug mode turned on from the kernel
// command line once "/dev" is there and from "/init-debug" once the root
// overlay is.
void first_mount(void) {
  bool make_nodes = sysmount_first();
  if (cmdline_has("init_debug")) sysinit_set_debug(true);
  if (make_nodes) sysmount_device_nodes();
  // With INITRAMFS set there is no root overlay and no second look for the debug file.
  if (getenv("INITRAMFS")) return;
  sysmount_overlay_root();
  sysinit_debug_file();
}

void install_signals(void) {
  sigset_t blocked = deferred_signals();
  // Blocked before the handlers are installed, so a signal arriving meanwhile waits for
  // sysinit_wait_signals.
  sigprocmask(SIG_BLOCK, &blocked, nullptr);
  signal(SIGPIPE, SIG_IGN);
  struct sigaction action = {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = on_shutdown;
  for (int sig : SHUTDOWN_SIGNALS) sigaction(sig, &action, nullptr);
  action.sa_handler = on_hangup;
  sigaction(SIGHUP, &action, nullptr);
  action.sa_handler = on_child;
  sigaction(SIGCHLD, &action, nullptr);
  action.sa_handler = on_alarm;
  sigaction(SIGALRM, &action, nullptr);
  action.sa_handler = signal_crash;
  // Crash signals are not blocked, so their handler runs at once.
  sigaction(SIGSEGV, &action, nullptr);
  sigaction(SIGBUS, &action, nullptr);
}

}  // namespace

const char *sysinit_stdio_path(void) {
  return debug_mode || getenv("DEBUG") ? CONSOLE_DEFAULT : DEV_NULL;
}

long long sysinit_restart_time(long long started) {
  long long now = launchd_now_ms();
  // Example: started at 5000 ms, now 5300 ms: returns 6000; now 7000 ms: returns 7000, meaning
  // start at once.
  return now - started < RESTART_SPACING_MS ? started + RESTART_SPACING_MS : now;
}

void sysinit_restart_due(void) {
  long long now = launchd_now_ms();
  for (task &t : tasks) {
    if (t.restart_at == 0 || now < t.restart_at) continue;
    // Cleared before the check; the restart is dropped while the task runs or once shutdown has
    // started.
    t.restart_at = 0;
    if (t.pid == 0 && task_by_name("shutdown")->pid == 0) sysinit_execute(t.name);
  }
}

void sysinit_wake_at(long long other) {
  long long next = other;
  for (const task &t : tasks)
    if (t.restart_at != 0 && (next == 0 || t.restart_at < next)) next = t.restart_at;
  struct itimerval timer = {};
  if (next != 0) {
    long long left = next - launchd_now_ms();
    // A due or past time arms 1 ms, since an all-zero it_value would disarm the timer instead.
    // Example: 2500 ms left gives 2 s and 500000 us.
    if (left < 1) left = 1;
    timer.it_value.tv_sec = left / 1000;
    timer.it_value.tv_usec = (left % 1000) * 1000;
  }
  // With no time pending, the zero timer cancels an earlier alarm.
  setitimer(ITIMER_REAL, &timer, nullptr);
}

bool sysinit_debug(void) { return debug_mode; }

void sysinit_set_debug(bool on) {
  debug_mode = on;
  log_contexts[LOG_CTX_LAUNCHD_SYSINIT].level = on ? LOG_LEVEL_TRACE : LOG_LEVEL_INFO;
  if (on) setenv("DEBUG", "1", 1);
  else unsetenv("DEBUG");
  logging_environment_changed();
  patch_stdio(on ? CONSOLE_DEFAULT : DEV_NULL);
}

void sysinit_debug_file(void) {
  if (!debug_mode && access(DEBUG_FILE, F_OK) == 0) sysinit_set_debug(true);
}

void patch_stdio(const char *path) {
  log_trace("Switching STDIO to '%s'\n", path);
  struct stat st;
  // A path that cannot be examined leaves the streams unchanged.
  if (stat(path, &st) != 0) {
    log_error("stat(%s) failed: %s (%i)\n", path, std::strerror(errno), errno);
    return;
  }
  // O_NOCTTY stops the console from becoming the controlling terminal here; setup_ctty does that
  // on purpose.
  int fd = open(path, O_RDWR | O_NOCTTY);
  if (fd < 0) {
    log_fatal("open(%s) failed: %s (%i)\n", path, std::strerror(errno), errno);
    return;
  }
  // When fd is itself 0, 1 or 2, the others are duplicated from it and it stays open.
  for (int target = 0; target <= 2; ++target)
    if (fd != target) dup2(fd, target);
  if (fd > 2) close(fd);
  logging_set_facility(LOG_FACILITY_AUTO);
}

void sysinit_boot(void) {
  sysinit_debug_file();
  log_info("System is starting up\n");
  install_signals();
  // Ctrl-Alt-Del then sends SIGINT to init instead of rebooting, and SIGINT is handled as a
  // shutdown signal.
  reboot(RB_DISABLE_CAD);
  first_mount();
  patch_stdio(sysinit_stdio_path());
  setup_term();
  if (chdir("/") != 0) log_error("chdir(/) failed: %s (%i)\n", std::strerror(errno), errno);
  setsid();
  // HOME and TERM keep values already set; PATH, SHELL and USER are overwritten.
  setenv("HOME", "/", 0);
  setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
  setenv("SHELL", "/bin/sh", 1);
  setenv("USER", "root", 1);
  setenv("TERM", "linux", 0);
  sysinit_execute("sysstart");
  sysinit_execute("askconsole");
}

void sysinit_cleanup(pid_t pid) {
  for (task &t : tasks) {
    // Idle tasks hold pid 0, so pid 0 never matches; only the first matching task is finished.
    if (t.pid != pid || pid == 0) continue;
    log_debug("Finished '%s' task: %s (pid %i)\n", t.name, t.command, pid);
    t.pid = 0;
    t.finish(&t);
    return;
  }
}

void sysinit_wait_signals(void) {
  sigset_t wait_mask;
  // The current mask with the deferred signals removed, so they can only be delivered while
  // suspended.
  sigprocmask(SIG_SETMASK, nullptr, &wait_mask);
  sigset_t deferred = deferred_signals();
  for (int sig = 1; sig < NSIG; ++sig)
    if (sigismember(&deferred, sig) == 1) sigdelset(&wait_mask, sig);
  sigsuspend(&wait_mask);
  // Handled after sigsuspend returns with the mask restored, so the flags cannot change while this
  // runs.
  while (hangups > 0) {
    hangups = hangups - 1;
    sysinit_set_debug(!debug_mode);
  }
  if (shutdown_requested) {
    shutdown_requested = 0;
    signal_shutdown();
  }
}
