#include "VendorCtlOutput.h"

#include "VendorCtlRunning.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

std::atomic<int> g_outputError{0};

}  // namespace

void VendorCtlSay(const std::string &a_line) {
  std::string line = a_line + "\n";
  VendorCtlWrite(line.data(), line.size());
}

bool VendorCtlWrite(const char *a_data, size_t a_length) {
  errno = 0;
  if (fwrite(a_data, 1, a_length, stdout) == a_length && fflush(stdout) == 0) return true;
  VendorCtlOutputFailed(errno);
  return false;
}

void VendorCtlOutputFailed(int a_errno) {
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
