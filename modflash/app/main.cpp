// modflash: flashes, backs up, prints and erases the radio module's flash and
// edits its settings databases. See TvxFlashProgram for the run.
#include "TvxFlashProgram.h"
#include "TvxUsbDeviceLister.h"

int main(int argc, char **argv) {
  TvxFlashProgram program(std::make_unique<TvxUsbDeviceLister>());
  return program.run(argc, argv);
}
