// Seeds of logging_config_fuzz, one configuration file each:
//   logging_config_seeds <corpus folder>
// the levels the launchd tests set, a file naming every context of the
// program's table with each level in turn, and patterns with comments.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "../TvxFuzzSeedFile.h"

#include "logging.h"

namespace {

void seed(const std::string &path, const std::string &text) { tvxFuzzWriteSeed(path, text); }

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus>\n", argv[0]);
    return 2;
  }
  std::string corpus = argv[1];
  seed(corpus + "/launchd", "launchd*=debug\nwatch=debug\n");
  std::string every;
  int level = LOG_LEVEL_DUMP;
  for (const log_context &ctx : log_contexts) {
    every += std::string(ctx.name) + " = " + logging_level_name(level) + "\n";
    level = level == LOG_LEVEL_OFF ? LOG_LEVEL_DUMP : level + 1;
  }
  seed(corpus + "/every-context", every);
  seed(corpus + "/patterns", "# levels of the field build\n\n  * = warn\n\tupdate.[a-z]* =\terror  \n"
                             "lldp?server = info\nno equals sign\n=debug\nwatch = loud\n");
  return 0;
}
