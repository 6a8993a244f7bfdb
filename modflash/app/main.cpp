// modflash: flashes, backs up, prints and erases the radio module's flash and
// edits its settings databases. See TvxFlashProgram for the run.
#include "TvxFlashProgram.h"
#include "TvxTestSwitch.h"
#include "TvxUsbDeviceLister.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
  int status;
  {
    TvxFlashProgram program(std::make_unique<TvxUsbDeviceLister>());
    status = program.run(argc, argv);
  }
  // The last check of standard output is its close (the run checked every
  // flush and reported a failure already).
  errno = 0;
  if (std::fclose(stdout) != 0 && status == TVX_EXIT_SUCCESS && !tvxTestSwitch("no-stdout-check")) {
    std::fprintf(stderr, "ERROR: Unable to write standard output: %s\n", std::strerror(errno));
    status = TVX_EXIT_ACTION_FAILED;
  }
  return status;
}
