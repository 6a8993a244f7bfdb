// tvx_module_sim: a simulated radio module on a pseudo-terminal.
#include "TvxSimModule.h"
#include "TvxSimOptions.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

int g_stopPipe[2] = {-1, -1};
// The serial interface's directories of a --cdc-off module, made by SIGUSR1.
char g_serialDirs[3][4096];

void onCdcOn(int) {
  for (const char *directory : g_serialDirs)
    if (directory[0] != '\0') mkdir(directory, 0755);
}

void onSignal(int) {
  char byte = 1;
  ssize_t ignored = write(g_stopPipe[1], &byte, 1);
  (void)ignored;
}

bool writeReadyFile(const std::string &a_path, const std::string &a_slave) {
  std::string temporary = a_path + ".tmp";
  FILE *file = fopen(temporary.c_str(), "we");
  if (file == nullptr) return false;
  bool ok = fprintf(file, "%s\n", a_slave.c_str()) > 0;
  ok = fclose(file) == 0 && ok;
  return ok && rename(temporary.c_str(), a_path.c_str()) == 0;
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
  if (pipe2(g_stopPipe, O_CLOEXEC) != 0) return 1;
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  TvxSimModule module;
  if (!module.start(options.config, error)) {
    fprintf(stderr, "tvx_module_sim: %s\n", error.c_str());
    return 1;
  }
  if (!options.readyFile.empty() && !writeReadyFile(options.readyFile, module.slavePath())) {
    fprintf(stderr, "tvx_module_sim: cannot write %s\n", options.readyFile.c_str());
    return 1;
  }
  if (options.config.usb && options.config.usb->cdcOff) {
    for (int level = 0; level < 3; ++level)
      strncpy(g_serialDirs[level], module.usbTree().serialDirectory(level).c_str(), sizeof g_serialDirs[level] - 1);
    struct sigaction cdc {};
    cdc.sa_handler = onCdcOn;
    sigemptyset(&cdc.sa_mask);
    cdc.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &cdc, nullptr);
  }
  printf("%s\n", module.slavePath().c_str());
  fflush(stdout);
  bool ok = module.run(g_stopPipe[0]);
  if (!ok) fprintf(stderr, "tvx_module_sim: serving %s failed\n", module.slavePath().c_str());
  return ok ? 0 : 1;
}
