// What a signal does to a run of modflash.
//
// SIGINT, SIGTERM and SIGHUP only note the signal (a flag and its number):
// nothing is undone inside the handler. The run's long loops (block
// transfers, waits for the module or for a daemon, retries) ask
// interrupted() and stop at their next safe point with a failure; the main
// path then undoes, on its ordinary way out, what the run changed outside
// the process (the calibrations switched off on the module, CDC mode, an
// interface added to a daemon) and ends with the status 128 + the signal.
// The handlers are installed without SA_RESTART, so a blocking read or wait
// returns EINTR at once: a loop that retries on EINTR checks interrupted()
// before it retries.
//
// A second signal of the three ends the process at once with 128 + the
// signal, without the undo: the user insisted.
//
// SIGPIPE is ignored: a write to a closed pipe then fails with EPIPE like
// any other output error, and is reported as one.
#pragma once

class TvxInterruptGuard {
public:
  // Installs the handlers and ignores SIGPIPE; a second call does nothing
  // more. Clears a signal noted before.
  static void install();
  // Whether one of the signals arrived since install().
  static bool interrupted();
  // The signal that arrived (0 when none).
  static int signalNumber();
  // "SIGINT", "SIGTERM", "SIGHUP" ("signal" for any other).
  static const char *signalName(int a_signal);
  // The exit status of an interrupted run: 128 + the signal.
  static int exitStatus() { return 128 + signalNumber(); }
};
