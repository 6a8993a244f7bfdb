// A whole event file replayed: header, first-message search (wrap counts),
// chunk reassembly and the message checks, then decoding for a listener.
// The input becomes the file's contents through a memory file.
#include "TvxVendorEventFile.h"
#include "TvxVendorEventDecoder.h"

#include <cstdio>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // The reader reports on standard error and the decoder logs to standard output.
  if (freopen("/dev/null", "w", stderr) == nullptr || freopen("/dev/null", "w", stdout) == nullptr) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *a_data, size_t a_size) {
  int fd = memfd_create("tvx-event-file", 0);
  if (fd < 0) return 0;
  if (write(fd, a_data, a_size) == static_cast<ssize_t>(a_size)) {
    TvxVendorEventFileReader reader;
    if (reader.Open("/proc/self/fd/" + std::to_string(fd))) {
      TvxVendorEventListener listener;
      while (auto event = reader.NextEvent()) TvxVendorEventDecode(event->data(), event->size(), listener);
    }
  }
  close(fd);
  return 0;
}
