#include "TvxFlashProgram.h"

#include "TvxCommandSession.h"
#include "TvxFlashOpts.h"
#include "TvxImageLib.h"
#include "TvxInterruptGuard.h"
#include "TvxLog.h"
#include "TvxOutputFile.h"
#include "TvxProgressBar.h"
#include "TvxResultLine.h"
#include "TvxSelectionErrors.h"
#include "TvxUserInput.h"

#include <ctime>
#include <optional>
#include <unistd.h>
#include <utility>

namespace {

constexpr const char *TVX_INVALID_INPUT = "ERROR: Invalid input. Check command line arguments";
constexpr const char *TVX_CONNECT_FAILED = "Unable to connect to device";

timespec now() {
  timespec time{};
  clock_gettime(CLOCK_REALTIME, &time);
  return time;
}

float secondsBetween(const timespec &a_start, const timespec &a_end) {
  return static_cast<float>(static_cast<double>(a_end.tv_sec - a_start.tv_sec) +
                            static_cast<double>(a_end.tv_nsec - a_start.tv_nsec) / 1e9);
}

}  // namespace

TvxFlashProgram::TvxFlashProgram(std::unique_ptr<TvxDeviceLister> a_lister, std::istream &a_in,
                                 std::ostream &a_out, std::ostream &a_err)
    : m_lister(std::move(a_lister)), m_in(a_in), m_out(a_out), m_err(a_err) {}

int TvxFlashProgram::fail(int a_exitStatus, const std::string &a_text) {
  m_err << "ERROR: " << a_text << std::endl;
  m_lastError = a_text;
  return a_exitStatus;
}

// Everything the run printed must have reached standard output: a run whose
// report was lost (a full disk, a closed pipe) has failed.
int TvxFlashProgram::run(int a_argc, const char *const *a_argv) {
  int status = runAll(a_argc, a_argv);
  std::string failure;
  if (!TvxOutputFile::flushStandardOutput(m_out, failure)) {
    if (m_lastError != failure) fail(TVX_EXIT_ACTION_FAILED, failure);
    if (status == TVX_EXIT_SUCCESS) status = TVX_EXIT_ACTION_FAILED;
  }
  return status;
}

// A signal stops the run's long work at its next safe point; the run then
// goes its ordinary way out, which restores what it changed on the module
// (the calibrations, CDC mode), and ends with 128 + the signal.
int TvxFlashProgram::failed(int a_exitStatus, const std::string &a_text) {
  if (!TvxInterruptGuard::interrupted()) return fail(a_exitStatus, a_text);
  std::string text = std::string("Interrupted by ") +
                     TvxInterruptGuard::signalName(TvxInterruptGuard::signalNumber());
  if (!a_text.empty()) text += ": " + a_text;
  return fail(TvxInterruptGuard::exitStatus(), text);
}

int TvxFlashProgram::runAll(int a_argc, const char *const *a_argv) {
  TvxInterruptGuard::install();
  TvxFlashOpts opts(a_argc, a_argv);
  TvxImageLib library(std::move(m_lister));
  if (!opts.parse(m_out, m_err)) {
    m_out << TVX_INVALID_INPUT << std::endl;
    opts.printUsage(m_out);
    return TVX_EXIT_INVALID_INPUT;
  }
  library.setVerbosity(opts.verbosity());
  if (opts.help()) {
    opts.printVersion(m_out);
    opts.printUsage(m_out);
    opts.printExamples(m_out);
    return TVX_EXIT_SUCCESS;
  }
  if (opts.version()) {
    opts.printVersion(m_out);
    return TVX_EXIT_SUCCESS;
  }

  TvxLog::getInstance();
  TVX_LOG_DEBUG("Log created");
  library.setOutput(m_out);
  // The progress bar only where a person watches standard error.
  TvxProgressBar progress(m_err);
  if (&m_err == &std::cerr && isatty(STDERR_FILENO) == 1)
    library.setProgressListener([&progress](int a_kind, int a_direction, uint64_t a_total,
                                            uint64_t a_done) {
      progress.update(a_kind, a_direction, a_total, a_done);
    });
  float elapsed = 0;
  int status;
  if (library.start(opts.flashSizeKb()) != TVX_LIB_OK)
    status = fail(TVX_EXIT_SELECTION_FAILED, tvxSelectionErrorText(TVX_SELECT_LIBRARY_FAILED));
  else
    status = runSession(opts, library, elapsed);
  library.stop();
  library.setProgressListener(nullptr);
  TvxLog::releaseInstance();
  m_out << "\n" << tvxResultLine(status, elapsed) << std::endl;
  return status;
}

int TvxFlashProgram::runSession(const TvxFlashOpts &a_opts, TvxImageLib &a_library,
                                float &a_elapsedSeconds) {
  TvxUserInput userInput(a_library, m_in, m_out);
  TvxCommandSession session(a_library, userInput, a_opts.managedConfig(), m_out, m_err);
  // A signal during the CDC switch or the wait for the serial port stops it;
  // the disconnect below switches CDC off again.
  session.setStopCheck(TvxInterruptGuard::interrupted);

  if (a_opts.listDevices()) {
    if (session.listDevices() != 0) return failed(TVX_EXIT_ACTION_FAILED, session.resultMessage());
    return TvxInterruptGuard::interrupted() ? failed(TVX_EXIT_SUCCESS, "") : TVX_EXIT_SUCCESS;
  }
  if (a_opts.xmlFromFile().requested) {
    if (session.convertPdbFileToXml(a_opts.xmlFromFile().file) != 0)
      return failed(TVX_EXIT_ACTION_FAILED, session.resultMessage());
    return TvxInterruptGuard::interrupted() ? failed(TVX_EXIT_SUCCESS, "") : TVX_EXIT_SUCCESS;
  }

  if (a_opts.suppressPrompts()) userInput.silencePrompts(true);
  std::optional<TvxDeviceDescription> device;
  if (!userInput.selectDevice(a_opts.devicePort(), device)) {
    if (TvxInterruptGuard::interrupted()) return failed(TVX_EXIT_SELECTION_FAILED, "");
    if (userInput.selectionError() == TVX_SELECT_OK) return TVX_EXIT_SUCCESS;  // operator quit
    return fail(TVX_EXIT_SELECTION_FAILED, userInput.selectionErrorText());
  }

  const timespec start = now();
  if (!session.connect(*device)) {
    // A CDC mode switched on before the failure is undone all the same.
    session.disconnect(*device);
    return failed(TVX_EXIT_CONNECTION_FAILED, TVX_CONNECT_FAILED);
  }
  if (!TvxInterruptGuard::interrupted()) runAction(a_opts, session);
  session.disconnect(*device);
  a_library.close();
  if (session.resultCode() != 0) return failed(TVX_EXIT_ACTION_FAILED, session.resultMessage());
  if (TvxInterruptGuard::interrupted()) return failed(TVX_EXIT_SUCCESS, "");
  a_elapsedSeconds = secondsBetween(start, now());
  return TVX_EXIT_SUCCESS;
}

void TvxFlashProgram::runAction(const TvxFlashOpts &a_opts, TvxCommandSession &a_session) {
  if (a_opts.deviceInfo()) a_session.deviceInfo();
  else if (a_opts.motpCheck()) a_session.motpAvailable();
  else if (a_opts.securityBitQuery()) a_session.securityBitQuery();
  else if (a_opts.securityBitLock()) a_session.securityBitLock();
  else if (a_opts.printMemory()) a_session.printMemory(a_opts.range(), a_opts.printFile());
  else if (a_opts.eraseMemory()) a_session.eraseMemory(a_opts.range(), a_opts.reset());
  else if (a_opts.writeFile().requested)
    a_session.writeFile(a_opts.writeAddress(), a_opts.writeFile().file, a_opts.reset());
  else if (a_opts.queryMib()) a_session.queryMib(a_opts.mib());
  else if (a_opts.setMib()) a_session.setMib(a_opts.mib(), a_opts.mibValue());
  else if (a_opts.addMib()) a_session.addMib(a_opts.mib(), a_opts.mibValue());
  else if (a_opts.deleteMib()) a_session.deleteMib(a_opts.mib());
  else if (a_opts.xmlRequests().anyDatabase()) a_session.outputDatabaseXml(a_opts.xmlRequests());
  else {
    // With a flash to follow, the flash decides the run and a failed backup
    // does not stop it; a backup on its own decides the run itself.
    if (a_opts.backupRequests().any() && a_session.backup(a_opts.backupRequests()) != 0 &&
        !a_opts.flashRequests().any())
      return;
    a_session.flash(a_opts.folder(), a_opts.flashRequests(), a_opts.reset());
  }
}
