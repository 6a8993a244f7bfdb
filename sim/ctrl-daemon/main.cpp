// tvx_ctrl_daemon_sim: the simulated wpa_supplicant or hostapd control
// sockets. The process calls itself "wpa_supplicant" or "hostapd", as
// /proc/<pid>/stat shows it.
#include "TvxSimCtrlDaemon.h"
#include "TvxSimServe.h"

#include <cstdio>
#include <cstdlib>
#include <getopt.h>
#include <sys/prctl.h>

namespace {

// Printed to standard output for --help, and to standard error for any bad command line.
const char *usage() {
  return "usage: tvx_ctrl_daemon_sim --kind wpa_supplicant|hostapd [--global PATH] [--dir DIR]\n"
         "                           [--iface NAME]... [--driver PATH] [--fault RULE]... [--events]\n"
         "                           [--log FILE] [--ready-file FILE]\n";
}

}  // namespace

// Reads only long options, since the option string is empty. It fills the daemon configuration,
// then hands start, endpoint and run to the shared service runner.
int main(int argc, char **argv) {
  static const option options[] = {
      {"kind", required_argument, nullptr, 'k'},   {"global", required_argument, nullptr, 'g'},
      {"dir", required_argument, nullptr, 'd'},    {"iface", required_argument, nullptr, 'i'},
      {"driver", required_argument, nullptr, 'D'}, {"fault", required_argument, nullptr, 'f'},
      {"events", no_argument, nullptr, 'e'},       {"log", required_argument, nullptr, 'l'},
      {"ready-file", required_argument, nullptr, 'r'}, {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0}};
  STvxSimCtrlConfig config;
  std::string kind, readyFile;
  int option;
  while ((option = getopt_long(argc, argv, "", options, nullptr)) != -1) {
    switch (option) {
      case 'k': kind = optarg; break;
      case 'g': config.globalPath = optarg; break;
      case 'd': config.controlDir = optarg; break;
      case 'i': config.interfaces.push_back(optarg); break;
      // The driver path goes into this process's environment as TVX_NL80211_SIM rather than into
      // the daemon configuration.
      case 'D': setenv("TVX_NL80211_SIM", optarg, 1); break;
      case 'f': config.faults.push_back(optarg); break;
      case 'e': config.events = true; break;
      case 'l': config.logPath = optarg; break;
      case 'r': readyFile = optarg; break;
      case 'h': fputs(usage(), stdout); return 0;
      default: fputs(usage(), stderr); return 2;
    }
  }
  // Exit status 2 for a missing or unknown kind, or for any positional argument left after the
  // options.
  if ((kind != "wpa_supplicant" && kind != "hostapd") || optind != argc) {
    fputs(usage(), stderr);
    return 2;
  }
  config.hostapd = kind == "hostapd";
  // Paths not given on the command line fall back to the stock daemons' default locations, chosen
  // by kind.
  if (config.controlDir.empty()) config.controlDir = config.hostapd ? "/var/run/hostapd" : "/var/run/wpa_supplicant";
  if (config.globalPath.empty())
    config.globalPath = config.hostapd ? "/var/run/hostapd-global" : "/var/run/wpa_supplicant-global";
  // Sets the name shown in /proc/<pid>/stat. Linux keeps at most 15 characters, so
  // "wpa_supplicant" (14) fits whole.
  prctl(PR_SET_NAME, kind.c_str());

  TvxSimCtrlDaemon daemon;
  STvxSimService service;
  service.program = "tvx_ctrl_daemon_sim";
  service.readyFile = readyFile;
  // The lambdas capture daemon and config by reference. They stay valid because tvxSimServe runs
  // and returns inside main.
  service.start = [&](std::string &a_error) { return daemon.start(config, a_error); };
  service.endpoint = [&] { return config.globalPath; };
  service.run = [&](int a_stopFd) { return daemon.run(a_stopFd); };
  return tvxSimServe(service);
}
