// tvx_module_sim: a simulated radio module on a pseudo-terminal.
#include "TvxSimModule.h"
#include "TvxSimOptions.h"
#include "TvxSimServe.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace {

// The serial interface's directories of a --cdc-off module, made by SIGUSR1.
char g_serialDirs[3][4096];

void onCdcOn(int) {
  for (const char *directory : g_serialDirs)
    if (directory[0] != '\0') mkdir(directory, 0755);
}

void armCdcOn(const TvxSimModule &a_module) {
  for (int level = 0; level < 3; ++level)
    strncpy(g_serialDirs[level], a_module.usbTree().serialDirectory(level).c_str(), sizeof g_serialDirs[level] - 1);
  struct sigaction cdc {};
  cdc.sa_handler = onCdcOn;
  sigemptyset(&cdc.sa_mask);
  cdc.sa_flags = SA_RESTART;
  sigaction(SIGUSR1, &cdc, nullptr);
}

}  // namespace

int main(int argc, char **argv) {
  STvxSimOptions options;
  std::string error;
  if (!tvxSimParseOptions(argc, argv, options, error)) {
    fprintf(stderr, "tvx_module_sim: %s\n%s", error.c_str(), tvxSimUsage());
    return 2;
  }
  if (options.help) {
    fputs(tvxSimUsage(), stdout);
    return 0;
  }
  TvxSimModule module;
  STvxSimService service;
  service.program = "tvx_module_sim";
  service.readyFile = options.readyFile;
  service.start = [&](std::string &a_error) {
    if (!module.start(options.config, a_error)) return false;
    if (options.config.usb && options.config.usb->cdcOff) armCdcOn(module);
    return true;
  };
  service.endpoint = [&] { return module.slavePath(); };
  service.run = [&](int a_stopFd) { return module.run(a_stopFd); };
  return tvxSimServe(service);
}
