// tvx_driver_sim: the simulated radio driver (nl80211 vendor interface).
#include "TvxSimDriver.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <getopt.h>
#include <string>
#include <unistd.h>

namespace {

int g_stopPipe[2] = {-1, -1};

void onSignal(int) {
  char byte = 1;
  ssize_t ignored = write(g_stopPipe[1], &byte, 1);
  (void)ignored;
}

const char *usage() {
  return "usage: tvx_driver_sim --socket PATH [--control PATH] --iface NAME... [--mib C-G-R-E=HEX]...\n"
         "                      [--mib-file FILE] [--fault RULE]... [--log FILE] [--ready-file FILE]\n";
}

bool splitMib(const std::string &a_text, STvxSimDriverConfig &a_config) {
  size_t equals = a_text.find('=');
  if (equals == std::string::npos) return false;
  a_config.mibs.emplace_back(a_text.substr(0, equals), a_text.substr(equals + 1));
  return true;
}

// Lines "c-g-r-e=HEX"; blank lines and lines starting with '#' are skipped.
bool loadMibFile(const std::string &a_path, STvxSimDriverConfig &a_config, std::string &a_error) {
  std::ifstream in(a_path);
  if (!in) {
    a_error = "cannot read " + a_path;
    return false;
  }
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.empty() || line[0] == '#') continue;
    if (!splitMib(line, a_config)) {
      a_error = a_path + ":" + std::to_string(number) + ": not C-G-R-E=HEX";
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  static const option options[] = {
      {"socket", required_argument, nullptr, 's'}, {"control", required_argument, nullptr, 'c'},
      {"iface", required_argument, nullptr, 'i'},  {"mib", required_argument, nullptr, 'm'},
      {"mib-file", required_argument, nullptr, 'M'}, {"fault", required_argument, nullptr, 'f'},
      {"log", required_argument, nullptr, 'l'},    {"ready-file", required_argument, nullptr, 'r'},
      {"help", no_argument, nullptr, 'h'},         {nullptr, 0, nullptr, 0}};
  STvxSimDriverConfig config;
  std::string readyFile, error;
  int option;
  while ((option = getopt_long(argc, argv, "", options, nullptr)) != -1) {
    switch (option) {
      case 's': config.socketPath = optarg; break;
      case 'c': config.controlPath = optarg; break;
      case 'i': config.interfaces.push_back(optarg); break;
      case 'f': config.faults.push_back(optarg); break;
      case 'l': config.logPath = optarg; break;
      case 'r': readyFile = optarg; break;
      case 'h': fputs(usage(), stdout); return 0;
      case 'm':
        if (splitMib(optarg, config)) break;
        fprintf(stderr, "tvx_driver_sim: --mib needs C-G-R-E=HEX\n%s", usage());
        return 2;
      case 'M':
        if (loadMibFile(optarg, config, error)) break;
        fprintf(stderr, "tvx_driver_sim: %s\n", error.c_str());
        return 2;
      default: fputs(usage(), stderr); return 2;
    }
  }
  if (config.socketPath.empty() || config.interfaces.empty() || optind != argc) {
    fputs(usage(), stderr);
    return 2;
  }
  if (pipe2(g_stopPipe, O_CLOEXEC) != 0) return 1;
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  TvxSimDriver driver;
  if (!driver.start(config, error)) {
    fprintf(stderr, "tvx_driver_sim: %s\n", error.c_str());
    return 1;
  }
  if (!readyFile.empty()) {
    std::ofstream ready(readyFile);
    ready << config.socketPath << "\n";
  }
  printf("%s\n", config.socketPath.c_str());
  fflush(stdout);
  return driver.run(g_stopPipe[0]) ? 0 : 1;
}
