/*
 * Keeps the signal state in two file-scope variables. The handler only stores the signal number,
 * and the static queries read it back.
 */
#include "TvxInterruptGuard.h"

#include <csignal>
#include <unistd.h>

namespace {

// Being volatile sig_atomic_t makes the handler's store visible to the main flow; 0 means no
// signal.
volatile sig_atomic_t g_signal = 0;
bool g_installed = false;

constexpr int TVX_GUARDED_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

void noteSignal(int a_signal) {
  if (g_signal != 0) {
    static const char message[] = "modflash: interrupted again: exiting at once; the module may keep "
                                  "what this run changed\n";
    ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
    (void)ignored;
    // write and _exit are async-signal-safe; exit() would run destructors and flush streams inside
    // the handler.
    _exit(128 + a_signal);
  }
  g_signal = a_signal;
}

}  // namespace

void TvxInterruptGuard::install() {
  g_signal = 0;
  if (g_installed) return;
  struct sigaction action {};
  action.sa_handler = noteSignal;
  sigemptyset(&action.sa_mask);
  // All three signals are blocked while the handler runs, so a second one waits until the first is
  // noted and then ends the process.
  for (int signal : TVX_GUARDED_SIGNALS) sigaddset(&action.sa_mask, signal);
  action.sa_flags = 0;  // no SA_RESTART: blocking calls return EINTR
  for (int signal : TVX_GUARDED_SIGNALS) sigaction(signal, &action, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  g_installed = true;
}

bool TvxInterruptGuard::interrupted() { return g_signal != 0; }

int TvxInterruptGuard::signalNumber() { return g_signal; }

const char *TvxInterruptGuard::signalName(int a_signal) {
  switch (a_signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal";
  }
}
