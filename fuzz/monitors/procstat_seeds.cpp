// Seeds of monitors_procstat_fuzz, from this machine's "/proc/stat" as the
// kernel writes it: every line whole (the "cpu" lines among them), and the
// values of the counter lines ("intr", "ctxt", "softirq" and the other
// single-number lines) after their name, as the monitors hand them on.
//   procstat_seeds <corpus folder>
#include <cstdio>
#include <fstream>
#include <string>

#include "../TvxFuzzSeedFile.h"
#include "procstat.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus>\n", argv[0]);
    return 2;
  }
  std::ifstream stat(PROCSTAT_PATH);
  if (!stat) {
    std::perror(PROCSTAT_PATH);
    return 1;
  }
  int written = 0;
  for (std::string line; std::getline(stat, line);) {
    line += '\n';
    tvxFuzzWriteSeed(std::string(argv[1]) + "/line-" + std::to_string(++written), line);
    size_t name_end = line.find(' ');
    if (line.compare(0, 3, "cpu") != 0 && name_end != std::string::npos)
      tvxFuzzWriteSeed(std::string(argv[1]) + "/values-" + std::to_string(written), line.substr(name_end + 1));
  }
  return 0;
}
