#include "VendorCtlRun.h"

#include "AimingJsonEventListener.h"
#include "OstreamOwningSink.h"
#include "OstreamReferenceSink.h"
#include "SampleEventListener.h"
#include "SampleFileWriterEventListener.h"
#include "SampleJsonEventListener.h"
#include "SocketSink.h"
#include "TvxVendorLib.h"
#include "VendorCtlOptions.h"
#include "VendorCtlOutput.h"
#include "VendorCtlRunning.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <unistd.h>

namespace {

constexpr int kOptionError = 254;
constexpr int kFailure = 1;

void say(const char *a_text) {
  // Only async-signal-safe calls here.
  ssize_t written = write(STDOUT_FILENO, a_text, strlen(a_text));
  (void)written;
}

void onSignal(int a_signal) {
  switch (a_signal) {
    case SIGINT: say("Received SIGINT\n"); break;
    case SIGTERM: say("Received SIGTERM\n"); break;
    case SIGHUP: say("Received SIGHUP\n"); break;
    default: {
      char text[32] = "Unknown signal ";
      char digits[12];
      int n = 0;
      for (unsigned v = static_cast<unsigned>(a_signal); n == 0 || v != 0; v /= 10) digits[n++] = char('0' + v % 10);
      size_t at = strlen(text);
      while (n > 0) text[at++] = digits[--n];
      text[at++] = '\n';
      text[at] = '\0';
      say(text);
    }
  }
  VendorCtlStop();
}

void installSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  // A write to standard output goes on after the handler; sleep and poll
  // end early all the same (they are never restarted).
  action.sa_flags = SA_RESTART;
  if (sigaction(SIGINT, &action, nullptr) != 0) VendorCtlSay("No SIGINT handler");
  if (sigaction(SIGTERM, &action, nullptr) != 0) VendorCtlSay("No SIGTERM handler");
  if (sigaction(SIGHUP, &action, nullptr) != 0) VendorCtlSay("No SIGHUP handler");
  // A reader of standard output that went away is a failed write (EPIPE),
  // reported as such, not a silent end.
  signal(SIGPIPE, SIG_IGN);
}

// The listener of the output mode with the sink it writes through.
struct Output {
  std::unique_ptr<AbstractSink> sink;
  std::unique_ptr<TvxVendorEventListener> listener;
};

bool makeOutput(const VendorCtlOptions &a_options, Output &a_output) {
  using Mode = VendorCtlOptions::Output;
  switch (a_options.output) {
    case Mode::Text: a_output.listener = std::make_unique<SampleEventListener>(); return true;
    case Mode::BinaryFile: {
      auto file = std::make_unique<std::ofstream>(a_options.outputFileName,
                                                  std::ios::binary | std::ios::out | std::ios::trunc);
      if (!file->is_open()) {
        fprintf(stderr, "Error: Unable to open file for writing %s\n", a_options.outputFileName.c_str());
        return false;
      }
      a_output.sink = std::make_unique<OstreamOwningSink>(std::move(file), a_options.outputFileName);
      a_output.listener = std::make_unique<SampleFileWriterEventListener>(*a_output.sink);
      return true;
    }
    case Mode::Json:
      a_output.sink = std::make_unique<OstreamReferenceSink>();
      a_output.listener = std::make_unique<SampleJsonEventListener>(*a_output.sink);
      return true;
    case Mode::JsonTcp: {
      int socket = SocketSink::Connect(a_options.host, a_options.port);
      if (socket < 0) return false;
      a_output.sink = std::make_unique<SocketSink>(socket);
      a_output.listener = std::make_unique<SampleJsonEventListener>(*a_output.sink);
      return true;
    }
    case Mode::AimingJson:
      a_output.sink = std::make_unique<OstreamReferenceSink>();
      a_output.listener = std::make_unique<AimingJsonEventListener>(*a_output.sink);
      return true;
  }
  return false;
}

// Starts listening. On an interface the run's signals are blocked meanwhile,
// so that the listener thread inherits the mask and the signals reach the
// main thread's waits; a file is replayed right here, open to signals.
bool startListening(TvxCommandIface &a_iface, TvxVendorEventListener &a_listener, bool a_thread) {
  if (!a_thread) return a_iface.StartListening(&a_listener);
  sigset_t signals, previous;
  sigemptyset(&signals);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, s);
  pthread_sigmask(SIG_BLOCK, &signals, &previous);
  bool started = a_iface.StartListening(&a_listener);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return started;
}

// A signal (or an output that cannot be written) stops the queue: no
// further command is sent, and the run fails, also when the command it cut
// short was the last.
int runCommands(TvxCommandIface &a_iface, const VendorCtlOptions &a_options) {
  const size_t count = a_options.commands.size();
  if (count == 0) return 0;
  VendorCtlCommandsRunning();
  for (size_t done = 0; done <= count; ++done) {
    if (!g_vendorCtlRunning) {
      if (done < count) fprintf(stderr, "Error: Run stopped; %zu queued command(s) not sent\n", count - done);
      return kFailure;
    }
    if (done == count) break;
    const VendorCtlQueuedCommand &command = a_options.commands[done];
    bool ok = command.entry->execute(a_iface, command.parameters.get());
    VendorCtlSay(std::string(command.entry->name) + ") " + command.entry->description + (ok ? " OK" : " FAIL"));
    if (!ok) {
      g_vendorCtlRunning = false;
      return kFailure;
    }
  }
  return 0;
}

int runOpened(TvxCommandIface &a_iface, const VendorCtlOptions &a_options, Output &output) {
  if (!makeOutput(a_options, output)) return kFailure;
  if (a_options.dropSet != nullptr) a_iface.SetEventIdFilter(a_options.dropSet.get());
  VendorCtlSetListening(&a_iface);
  const bool replay = a_options.input == VendorCtlOptions::Input::EventFile;
  // A replay writes its events in blocks: no command runs, no other thread writes.
  VendorCtlHoldOutput(replay);
  const bool started = startListening(a_iface, *output.listener, !replay);
  VendorCtlHoldOutput(false);
  if (!started) return kFailure;
  int status = runCommands(a_iface, a_options);
  if (status == 0 && a_options.eventWaitSeconds != 0) {
    unsigned long waited = VendorCtlSleep(a_options.eventWaitSeconds);
    VendorCtlSay("Events done after " + std::to_string(waited) + " seconds");
    VendorCtlSay(a_iface.GetStatistics());
  }
  return status;
}

}  // namespace

int VendorCtlRun(int a_argc, char **a_argv) {
  VendorCtlOptions options;
  if (!ParseVendorCtlOptions(a_argc, a_argv, options)) return kOptionError;
  if (options.helpRequested) {
    // A reader that went away is a failed write, reported as such.
    signal(SIGPIPE, SIG_IGN);
    errno = 0;
    PrintVendorCtlHelp(a_argv[0]);
    if (VendorCtlFlushOutput()) return 0;
    VendorCtlReportOutputError();
    return kFailure;
  }
  // Running before the handlers are in place: a signal that comes while the
  // interface opens, listening starts or a file is replayed then ends the
  // run instead of being forgotten.
  g_vendorCtlRunning = true;
  installSignalHandlers();
  TvxVendorLib library;
  TvxCommandIface *iface = nullptr;
  if (options.input == VendorCtlOptions::Input::EventFile) {
    iface = library.OpenEventFile(options.eventFileName);
    if (iface == nullptr) {
      VendorCtlSay("Error: Unable to process file " + options.eventFileName);
      return kFailure;
    }
  } else {
    iface = library.OpenInterface(options.interfaceName);
    if (iface == nullptr) {
      VendorCtlSay("Error: Unable to connect with supplicant");
      return kFailure;
    }
  }
  Output output;
  int status = runOpened(*iface, options, output);
  // A peer that stopped reading must not hold the listener thread in a send.
  if (output.sink != nullptr) output.sink->Shutdown();
  const bool listeningFailed = iface->ListeningFailed();
  // The interface goes first: it stops the listener thread that uses the listener.
  VendorCtlSetListening(nullptr);
  library.CloseInterface(iface);
  if (listeningFailed) {
    fprintf(stderr, "Error: Listening on %s ended: no more events can arrive\n", options.interfaceName.c_str());
    status = kFailure;
  }
  // A recording that lost events is not a successful run, although listening went on.
  if (status == 0 && output.sink != nullptr && output.sink->LostWrites()) status = kFailure;
  if (VendorCtlReportOutputError()) status = kFailure;
  return status;
}
