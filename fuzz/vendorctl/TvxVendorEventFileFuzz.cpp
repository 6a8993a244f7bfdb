// A whole event file replayed: header, first-message search (wrap counts),
// chunk reassembly and the message checks, then decoding for a listener.
// The input becomes the file's contents through a memory file.
#include "TvxVendorEventFile.h"
#include "TvxVendorEventDecoder.h"

#include <cstdio>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

// The reader reports on standard error and the decoder logs to standard
// output: the target runs with both closed (-close_fd_mask=3, added to the
// flags; libFuzzer keeps its own copy of standard error for its reports).
extern "C" int LLVMFuzzerInitialize(int *a_argc, char ***a_argv) {
  static std::vector<char *> arguments(*a_argv, *a_argv + *a_argc);
  static char quiet[] = "-close_fd_mask=3";
  arguments.insert(arguments.begin() + 1, quiet);  // before any corpus directory
  arguments.push_back(nullptr);
  *a_argc += 1;
  *a_argv = arguments.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *a_data, size_t a_size) {
  int fd = memfd_create("tvx-event-file", 0);
  if (fd < 0) return 0;
  if (write(fd, a_data, a_size) == static_cast<ssize_t>(a_size)) {
    TvxVendorEventFileReader reader;
    if (reader.Open("/proc/self/fd/" + std::to_string(fd))) {
      TvxVendorEventListener listener;
      for (auto event = reader.NextEvent(); !event.empty(); event = reader.NextEvent())
        TvxVendorEventDecode(event.data(), event.size(), listener);
    }
  }
  close(fd);
  return 0;
}
