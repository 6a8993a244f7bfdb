#include "install.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/reboot.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "bank.h"
#include "command.h"
#include "check.h"
#include "config-reset.h"
#include "evfeed-client.h"
#include "flash-write.h"
#include "logging.h"
#include "pidfile.h"
#include "ramroot.h"
#include "test-switch.h"
#include "update-log.h"

namespace {

// The event data texts, as the feed's subscribers know them.
const char EVENT_STARTED[] = "{\\\"event\\\":\\\"started\\\"}";
const char EVENT_SUCCESS[] = "{\\\"event\\\":\\\"success\\\"}";
const char EVENT_FAILED[] = "{\\\"event\\\":\\\"failed\\\"}";

void publish(const char *data) { evfeed_publish(UPDATE_EVENT, data); }

int fail(void) {
  publish(EVENT_FAILED);
  return 1;
}

void unmap(image_file *file) {
  if (file->data) munmap(const_cast<uint8_t *>(file->data), file->length);
  file->data = nullptr;
}

void remove_lock(void) { unlink(UPDATE_LOCK_PATH); }

void on_ignored_signal(int number) {
  update_debug("received %s (%d), ignoring\n", strsignal(number), number);
}

void ignore_signals(void) {
  struct sigaction action = {};
  action.sa_handler = on_ignored_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (sigaction(SIGPIPE, &action, nullptr) != 0) update_error("sigaction(): SIGPIPE: %s\n", std::strerror(errno));
  if (sigaction(SIGHUP, &action, nullptr) != 0) update_error("sigaction(): SIGHUP: %s\n", std::strerror(errno));
}

// An upgrade started from a serial console stays in the foreground; any
// other (a web page's shell, a script) goes on after its caller ends.
void detach_unless_serial(void) {
  serial_struct serial;
  if (ioctl(STDIN_FILENO, TIOCGSERIAL, &serial) == 0) return;
  if (daemon(1, 0) != 0) fatal_errno("daemon()");
  int console = open("/dev/console", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (console < 0) return;
  dup2(console, STDOUT_FILENO);
  dup2(console, STDERR_FILENO);
  close(console);
}

// The hooks run beside the upgrade; nothing waits for them.
pid_t start_hooks(void) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) fatal_errno("fork() failed");
  if (pid == 0) {
    std::printf(" <pre-upgrade hooks was executed>\n");
    std::fflush(stdout);
    execlp("run-parts", "run-parts", UPDATE_HOOKS_DIR, static_cast<char *>(nullptr));
    _exit(127);
  }
  return pid;
}

// Writes the parts that the image check took (check.h).
bool write_image(int target, const image_file &file, const format_handler *handler, const update_parts &parts) {
  switch (handler->format) {
    case FORMAT_TAR: return flash_write_ubi_volumes(target, parts.kernel, parts.rootfs);
    case FORMAT_UBI: return flash_write_ubi_image(target, file, parts.whole);
    default: return flash_write_raw(target, parts.kernel);
  }
}

// find_target's answer when a single-boot system hands the run over to the
// RAM root.
constexpr int HAND_OVER = -2;

// The bank to write: 0 in the RAM root, else the bank that is not running;
// HAND_OVER on a single-boot system; -1 after a failure, with `status`. The
// bank the system runs from is never the target, whatever the environment
// says: an environment that the boot loader does not read (another place or
// size) may name the other bank.
int find_target(bool in_ramroot, int *status) {
  if (in_ramroot) return 0;
  int active = bank_active();
  if (active > 2) {
    std::fprintf(stderr, "invalid active firmware id: %d\n", active);
    *status = fail();
    return -1;
  }
  int running = bank_running();
  if (active == 0 && running > 0) {
    std::fprintf(stderr, "the boot environment names no active bank, but bank %d is running\n", running);
    *status = fail();
    return -1;
  }
  if (active == 0) return HAND_OVER;
  int target = bank_other(active);
  if (target == running) {
    std::fprintf(stderr, "target bank %d is the running bank\n", target);
    *status = fail();
    return -1;
  }
  return target;
}

}  // namespace

int update_install(const update_options &options, bool in_ramroot, image_file *file,
                   const format_handler *handler) {
  update_parts parts;
  int result = update_check_image(*file, handler, BOARD_FILES, &parts);
  if (result == CHECK_INVALID || (result == CHECK_MISMATCH && !options.force && !in_ramroot))
    update_reasons_print();
  if (result == CHECK_INVALID) fatal("invalid or corrupted firmware");
  if (result == CHECK_MISMATCH && !options.force && !in_ramroot) fatal("incompatible platform or revision");
  int status = 0;
  int target = find_target(in_ramroot, &status);
  if (target == -1) return status;
  if (target != HAND_OVER && options.reset && !config_reset_possible(UPDATE_SYSCONF)) return fail();
  // Whatever can still be refused has been: the caller has its answer.
  if (!in_ramroot && !options.writeonly) detach_unless_serial();
  if (target == HAND_OVER) {
    unmap(file);
    return ramroot_handover(options);
  }

  ignore_signals();
  publish(EVENT_STARTED);
  utils_pidfile_lock(UPDATE_LOCK_PATH, remove_lock);
  pid_t hooks = options.utility ? start_hooks() : -1;

  // The bank is switched only once it holds the whole image, read back.
  bool switch_first = target > 0 && !options.writeonly && test_switch("switch-first");
  if (switch_first && !bank_switch(target)) return fail();
  bool done = write_image(target, *file, handler, parts);
  if (!done) std::fprintf(stderr, "failed to update\n");
  if (done && target > 0 && !options.writeonly && !switch_first) done = bank_switch(target);
  if (done) {
    std::printf("update is complete\n");
    std::fflush(stdout);
    if (options.reset) done = config_reset(UPDATE_SYSCONF);
  }
  if (hooks > 0) waitpid(hooks, nullptr, WNOHANG);
  if (!done) return fail();

  publish(EVENT_SUCCESS);
  usleep(200 * 1000);
  sync();
  unmap(file);
  if (options.writeonly) return 0;
  std::printf("REBOOTING...\n");
  std::fflush(stdout);
  if (reboot(RB_AUTOBOOT) != 0) fatal_errno("reboot()");
  return 0;
}
