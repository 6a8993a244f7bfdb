#include "VendorCtlOutput.h"

#include "TvxVendorLog.h"
#include "VendorCtlRunning.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace {

std::atomic<int> g_outputError{0};

// The test-only switch "no-stdout-check" (VENDORCTL_TEST_SWITCH, read only
// where the tests are built) takes a failed standard output as written, so
// that the contract tests can show that they find the runs that then pass.
bool outputCheckSkipped() {
#ifdef TVX_TEST_SWITCHES
  const char *names = getenv("VENDORCTL_TEST_SWITCH");
  return names != nullptr && strcmp(names, "no-stdout-check") == 0;
#else
  return false;
#endif
}

// What a replay holds back; no buffer: writes go out at once.
constexpr size_t kHeldSize = 1 << 16;
std::unique_ptr<char[]> g_held;
size_t g_heldLength = 0;

bool writeAll(const char *a_data, size_t a_length) {
  sigset_t signals, previous;
  sigemptyset(&signals);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, s);
  pthread_sigmask(SIG_BLOCK, &signals, &previous);
  int error = 0;
  while (a_length > 0) {
    ssize_t written = write(STDOUT_FILENO, a_data, a_length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      error = written < 0 ? errno : EIO;
      break;
    }
    a_data += written;
    a_length -= static_cast<size_t>(written);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (error == 0) return true;
  VendorCtlOutputFailed(error);
  return false;
}

bool writeHeld() {
  const size_t length = g_heldLength;
  g_heldLength = 0;
  return length == 0 || writeAll(g_held.get(), length);
}

void writeHeldForLibrary() { writeHeld(); }

}  // namespace

void VendorCtlSay(const std::string &a_line) {
  std::string line = a_line + "\n";
  VendorCtlWrite(line.data(), line.size());
}

bool VendorCtlWrite(const char *a_data, size_t a_length) {
  if (g_held == nullptr) {
    errno = 0;
    if (fwrite(a_data, 1, a_length, stdout) == a_length && fflush(stdout) == 0) return true;
    VendorCtlOutputFailed(errno);
    return false;
  }
  if (a_length > kHeldSize - g_heldLength) {
    if (!writeHeld()) return false;
    if (a_length > kHeldSize) return writeAll(a_data, a_length);
  }
  memcpy(g_held.get() + g_heldLength, a_data, a_length);
  g_heldLength += a_length;
  return true;
}

void VendorCtlHoldOutput(bool a_hold) {
  if (a_hold == (g_held != nullptr)) return;
  if (a_hold) {
    g_held = std::make_unique<char[]>(kHeldSize);
    TvxVendorSetOutputFlush(writeHeldForLibrary);
    return;
  }
  TvxVendorSetOutputFlush(nullptr);
  writeHeld();
  g_held.reset();
}

bool VendorCtlFlushOutput() {
  const int before = errno;
  errno = 0;
  if ((fflush(stdout) == 0 && !ferror(stdout)) || outputCheckSkipped()) {
    errno = before;
    return true;
  }
  // A write that failed earlier left its errno unless another call failed since.
  VendorCtlOutputFailed(errno != 0 ? errno : before);
  return false;
}

void VendorCtlOutputFailed(int a_errno) {
  if (outputCheckSkipped()) return;
  int none = 0;
  g_outputError.compare_exchange_strong(none, a_errno != 0 ? a_errno : EIO);
  VendorCtlStop();
}

bool VendorCtlReportOutputError() {
  int error = g_outputError.load();
  if (error == 0) return false;
  fprintf(stderr, "Error: Unable to write to standard output: %s\n", strerror(error));
  return true;
}
