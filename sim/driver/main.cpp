// tvx_driver_sim: the simulated radio driver (nl80211 vendor interface).
#include "TvxSimDriver.h"
#include "TvxSimDriverControl.h"
#include "TvxSimDriverOptions.h"
#include "TvxSimServe.h"

#include <cstdio>
#include <cstring>

// With "--request", at least a socket argument and one word must follow; the control request runs
// before any option parsing, and its result becomes the exit status.
int main(int argc, char **argv) {
  if (argc >= 4 && strcmp(argv[1], "--request") == 0)
    return TvxSimDriverControl::request(argv[2], std::vector<std::string>(argv + 3, argv + argc));
  STvxSimDriverOptions options;
  std::string error;
  if (!tvxSimDriverParseOptions(argc, argv, options, error)) {
    fprintf(stderr, "tvx_driver_sim: %s\n%s", error.c_str(), tvxSimDriverUsage());
    return 2;
  }
  if (options.help) {
    fputs(tvxSimDriverUsage(), stdout);
    return 0;
  }
  TvxSimDriver driver;
  STvxSimService service;
  service.program = "tvx_driver_sim";
  service.readyFile = options.readyFile;
  // The callbacks capture driver and options by reference; both outlive tvxSimServe, which runs
  // start, then run with its stop descriptor.
  service.start = [&](std::string &a_error) { return driver.start(options.config, a_error); };
  service.endpoint = [&] { return options.config.socketPath; };
  service.run = [&](int a_stopFd) { return driver.run(a_stopFd); };
  return tvxSimServe(service);
}
