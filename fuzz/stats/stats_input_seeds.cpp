// Seeds of stats_input_fuzz, one input per file, of each thing `stats` reads:
//   stats_input_seeds <corpus folder> <scratch folder> <VM test guest script>
// the hostapd configuration the virtual machine test runs the real hostapd
// with (the script's first here-document); the STATUS replies of the
// simulated wpa_supplicant and hostapd; MIB answers as the daemons pass the
// radio's reply on (one byte, two bytes, a MAC); switch statistics files of
// one to eight ports; and load histories as `cpustat -l` writes them, from
// samples of this machine's "/proc/stat".
#include "../TvxFuzzCtrlDaemon.h"
#include "../TvxFuzzSeedFile.h"
#include "ethernet-ca-ne.h"
#include "procstat.h"
#include "system.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

TvxFuzzCorpus corpus;

void seed(const std::string &a_kind, const std::string &a_bytes) {
  corpus.add(a_kind, a_bytes);
}

void fail(const std::string &a_what) {
  std::fprintf(stderr, "stats_input_seeds: %s\n", a_what.c_str());
  std::exit(1);
}

std::string hostapd_configuration(const char *a_script) {
  std::ifstream script(a_script);
  std::string line, text;
  while (std::getline(script, line) && line.find("<<'CONF'") == std::string::npos) {
  }
  while (std::getline(script, line) && line != "CONF") text += line + "\n";
  if (text.empty()) fail(std::string("no configuration in ") + a_script);
  return text;
}

// The switch driver's file: `ports` records (see ethernet-ca-ne.h), every
// other port link down, the counters counting up from `first`.
std::string switch_file(size_t a_ports, uint64_t a_first) {
  std::string file;
  for (size_t port = 0; port < a_ports; ++port) {
    std::string record(SWITCH_RECORD_SIZE, '\0');
    record[0] = 1;
    record[1] = port % 2 == 0;
    record[2] = port % 3 == 0 ? 1 : 0;
    record[3] = 1;
    uint32_t speed = port % 2 == 0 ? 10000 : 0;
    for (int i = 0; i < 4; ++i) record[4 + i] = char(speed >> (8 * i));
    for (int counter = 0; counter < 6; ++counter)
      for (int i = 0; i < 8; ++i) record[8 + 8 * counter + i] = char((a_first + port * 6 + counter) >> (8 * i));
    file += record;
  }
  return file;
}

procstat_cpu sample() {
  std::ifstream stat(PROCSTAT_PATH);
  std::string line;
  procstat_cpu cpu;
  if (!std::getline(stat, line) || !procstat_parse_cpu(line.c_str(), &cpu)) fail("cannot read /proc/stat");
  return cpu;
}

// `lines` load figures as `cpustat -l` prints them.
std::string load_history(int a_lines) {
  std::string text;
  procstat_cpu before = sample();
  for (int i = 0; i < a_lines; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    procstat_cpu after = sample();
    char figure[32];
    std::snprintf(figure, sizeof figure, "%.4f\n", 1.0 - procstat_idle_share(procstat_cpu_between(before, after)));
    text += figure;
    before = after;
  }
  return text;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <corpus> <scratch> <VM test guest script>\n", argv[0]);
    return 2;
  }
  corpus.folder = argv[1];
  seed("hostapd", hostapd_configuration(argv[3]));
  for (bool hostapd : {false, true}) {
    TvxFuzzCtrlDaemon daemon(hostapd, argv[2]);
    seed("status", daemon.reply("STATUS"));
  }
  seed("mib", TvxFuzzCtrlDaemon::hex({2}));
  seed("mib", TvxFuzzCtrlDaemon::hex({0x2c, 0x01}));
  seed("mib", TvxFuzzCtrlDaemon::hex({0x02, 0x11, 0x22, 0x33, 0x44, 0x55}));
  seed("switch", switch_file(1, 42));
  seed("switch", switch_file(SWITCH_PORTS_MAX, uint64_t(1) << 40));
  seed("load", load_history(5));
  seed("load", load_history(SYSTEM_CPUSTAT_MAX_VALUES + 1));
  return 0;
}
