// tvx_ctrl_daemon_sim: the simulated wpa_supplicant or hostapd control
// sockets. The process calls itself "wpa_supplicant" or "hostapd", as
// /proc/<pid>/stat shows it.
#include "TvxSimCtrlDaemon.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <getopt.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

int g_stopPipe[2] = {-1, -1};

void onSignal(int) {
  char byte = 1;
  ssize_t ignored = write(g_stopPipe[1], &byte, 1);
  (void)ignored;
}

const char *usage() {
  return "usage: tvx_ctrl_daemon_sim --kind wpa_supplicant|hostapd [--global PATH] [--dir DIR]\n"
         "                           [--iface NAME]... [--driver PATH] [--fault RULE]... [--events]\n"
         "                           [--log FILE] [--ready-file FILE]\n";
}

}  // namespace

int main(int argc, char **argv) {
  static const option options[] = {
      {"kind", required_argument, nullptr, 'k'},   {"global", required_argument, nullptr, 'g'},
      {"dir", required_argument, nullptr, 'd'},    {"iface", required_argument, nullptr, 'i'},
      {"driver", required_argument, nullptr, 'D'}, {"fault", required_argument, nullptr, 'f'},
      {"events", no_argument, nullptr, 'e'},       {"log", required_argument, nullptr, 'l'},
      {"ready-file", required_argument, nullptr, 'r'}, {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0}};
  STvxSimCtrlConfig config;
  std::string kind, readyFile, error;
  int option;
  while ((option = getopt_long(argc, argv, "", options, nullptr)) != -1) {
    switch (option) {
      case 'k': kind = optarg; break;
      case 'g': config.globalPath = optarg; break;
      case 'd': config.controlDir = optarg; break;
      case 'i': config.interfaces.push_back(optarg); break;
      case 'D': setenv("TVX_NL80211_SIM", optarg, 1); break;
      case 'f': config.faults.push_back(optarg); break;
      case 'e': config.events = true; break;
      case 'l': config.logPath = optarg; break;
      case 'r': readyFile = optarg; break;
      case 'h': fputs(usage(), stdout); return 0;
      default: fputs(usage(), stderr); return 2;
    }
  }
  if ((kind != "wpa_supplicant" && kind != "hostapd") || optind != argc) {
    fputs(usage(), stderr);
    return 2;
  }
  config.hostapd = kind == "hostapd";
  if (config.controlDir.empty()) config.controlDir = config.hostapd ? "/var/run/hostapd" : "/var/run/wpa_supplicant";
  if (config.globalPath.empty())
    config.globalPath = config.hostapd ? "/var/run/hostapd-global" : "/var/run/wpa_supplicant-global";
  prctl(PR_SET_NAME, kind.c_str());

  if (pipe2(g_stopPipe, O_CLOEXEC) != 0) return 1;
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  TvxSimCtrlDaemon daemon;
  if (!daemon.start(config, error)) {
    fprintf(stderr, "tvx_ctrl_daemon_sim: %s\n", error.c_str());
    return 1;
  }
  if (!readyFile.empty()) std::ofstream(readyFile) << config.globalPath << "\n";
  printf("%s\n", config.globalPath.c_str());
  fflush(stdout);
  return daemon.run(g_stopPipe[0]) ? 0 : 1;
}
