// Drives the host communication library from the command line, for the
// end-to-end tests: one module by its network interface, reached by the
// solution of the given kind (0 wpa_supplicant, 1 hostapd, 2 the driver
// directly), then the requests in order:
//   tvx_hostcom_probe KIND GLOBAL-PATH IFNAME REQUEST...
//   REQUEST: query C-G-R-E | set C-G-R-E HEX | reset | cdc on|off
// Prints one line per request ("query 0102", "set ok", "reset ok",
// "cdc failed", ...); exit status 0 when all succeeded, 1 otherwise, 2 when
// no command interface was handed out. The library's log goes to standard
// output at the most verbose level.
//
//   tvx_hostcom_probe KIND GLOBAL-PATH IFNAME activate PID-FILE
// switches the module into CDC mode through the CDC assist and waits for its
// serial port, then releases what the library changed at the daemon:
// "activate ok|failed", "release ok|failed". SIGINT asks it to stop (the
// process id is written to PID-FILE first).
#include "TvxCdcAssist.h"
#include "TvxHostComLib.h"
#include "TvxLog.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

bool parseMib(const char *a_text, uint8_t a_mib[4]) {
  unsigned parts[4];
  char extra;
  if (sscanf(a_text, "%x-%x-%x-%x%c", &parts[0], &parts[1], &parts[2], &parts[3], &extra) != 4) return false;
  for (int i = 0; i < 4; ++i) a_mib[i] = static_cast<uint8_t>(parts[i]);
  return true;
}

bool parseHex(const char *a_text, std::vector<uint8_t> &a_bytes) {
  const size_t length = strlen(a_text);
  if (length % 2 != 0) return false;
  for (size_t i = 0; i < length; i += 2) {
    unsigned value;
    if (sscanf(a_text + i, "%2x", &value) != 1) return false;
    a_bytes.push_back(static_cast<uint8_t>(value));
  }
  return true;
}

volatile sig_atomic_t g_interrupted = 0;

void onInterrupt(int) { g_interrupted = 1; }

int activate(const TvxManagedConfig &a_config, const TvxDeviceDescription &a_device, const char *a_pidFile) {
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigaction(SIGINT, &action, nullptr);
  FILE *pidFile = fopen(a_pidFile, "w");
  if (pidFile == nullptr || fprintf(pidFile, "%d\n", static_cast<int>(getpid())) < 0 || fclose(pidFile) != 0) {
    fprintf(stderr, "tvx_hostcom_probe: cannot write %s\n", a_pidFile);
    return 2;
  }
  TvxCdcAssist assist(a_config);
  assist.setStopCheck([] { return g_interrupted != 0; });
  TvxDeviceDescription found;
  const bool activated = assist.activate(a_device, found);
  printf("activate %s\n", activated ? "ok" : "failed");
  const bool released = assist.release();
  printf("release %s\n", released ? "ok" : "failed");
  return activated && released ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: tvx_hostcom_probe KIND GLOBAL-PATH IFNAME REQUEST...\n");
    return 2;
  }
  TvxLog::setVerbosity(5);
  const TvxManagedConfig config(atoi(argv[1]), argv[2]);
  const TvxDeviceDescription device(argv[3], "", "7341", "F002", "", "");
  if (argc == 6 && strcmp(argv[4], "activate") == 0) return activate(config, device, argv[5]);
  TvxHostComLib library(&config);
  TvxCommandIface *command = library.createCommandIface(device);
  if (command == nullptr) {
    printf("no command interface\n");
    return 2;
  }
  bool allOk = true;
  for (int i = 4; i < argc; ++i) {
    const std::string request = argv[i];
    uint8_t mib[4];
    bool ok = false;
    if (request == "query" && i + 1 < argc && parseMib(argv[++i], mib)) {
      uint8_t value[256];
      uint32_t size = sizeof value;
      ok = command->queryMib(mib, value, size);
      printf("query");
      if (ok) {
        printf(" ");
        for (uint32_t b = 0; b < size; ++b) printf("%02x", value[b]);
      }
      printf("%s\n", ok ? "" : " failed");
    } else if (request == "set" && i + 2 < argc && parseMib(argv[i + 1], mib)) {
      std::vector<uint8_t> value;
      ok = parseHex(argv[i + 2], value) && command->setMib(mib, value.data(), static_cast<uint32_t>(value.size()));
      i += 2;
      printf("set %s\n", ok ? "ok" : "failed");
    } else if (request == "reset") {
      ok = command->reset();
      printf("reset %s\n", ok ? "ok" : "failed");
    } else if (request == "cdc" && i + 1 < argc) {
      ok = command->setCdcMode(strcmp(argv[++i], "on") == 0);
      printf("cdc %s\n", ok ? "ok" : "failed");
    } else {
      fprintf(stderr, "tvx_hostcom_probe: bad request %s\n", request.c_str());
      return 2;
    }
    allOk = allOk && ok;
  }
  library.returnCommandIface(command);
  return allOk ? 0 : 1;
}
