// tvx_module_sim: a simulated radio module on a pseudo-terminal.
#include "TvxSimModule.h"
#include "TvxSimOptions.h"
#include "TvxSimServe.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

namespace {

// The serial interface's directories of a --cdc-off module, made by SIGUSR1
// all at once: made in a staging folder beside the fake tree (ROOT/.cdc-
// <interface>, outside ROOT/bus) and moved into the tree with one rename. A
// discovery that runs at that moment sees none or all of them: a look-up of
// "tty" between two mkdirs would stay negative in the overlay that shows
// the tree as /sys/bus, and the port would never show to that program.
char g_stageDirs[3][4096];
char g_serialDir[4096];

void onCdcOn(int) {
  if (g_serialDir[0] == '\0') return;
  for (const char *directory : g_stageDirs) mkdir(directory, 0755);
  rename(g_stageDirs[0], g_serialDir);
}

void armCdcOn(const TvxSimModule &a_module) {
  // ROOT/bus/usb/devices/<dev>/<dev>:1.0
  const std::filesystem::path interface = a_module.usbTree().serialDirectory(0);
  const std::filesystem::path root = interface.parent_path().parent_path().parent_path().parent_path().parent_path();
  const std::filesystem::path stage = root / (".cdc-" + interface.filename().string());
  const std::string stages[3] = {stage.string(), (stage / "tty").string(),
                                 (stage / "tty" / std::filesystem::path(a_module.usbTree().serialDirectory(2))
                                                      .filename())
                                     .string()};
  for (int level = 0; level < 3; ++level)
    strncpy(g_stageDirs[level], stages[level].c_str(), sizeof g_stageDirs[level] - 1);
  strncpy(g_serialDir, interface.c_str(), sizeof g_serialDir - 1);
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
