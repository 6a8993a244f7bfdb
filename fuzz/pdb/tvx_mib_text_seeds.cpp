// Seeds of tvx_mib_text_fuzz: the texts of modflash's setting options as
// its tests and users type them, one per file.
//   tvx_mib_text_seeds <corpus folder>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "../TvxFuzzSeedFile.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus>\n", argv[0]);
    return 2;
  }
  const char *texts[] = {
      "2db-12-7-1-4", "1db-60-2-1-6", "3db-0x1-0x2-0xfe-0XA", "2db-1-1-1-1-extra",  // "-m", "-x"
      "0011AABBccdd",                                                                 // "-s" value
      "0x1000:0x200",                                                                 // "-q" range
      "R0aFF10", "\"a\\\"b\"", " -5 ", "+7", "0x1F", "1, 2, \"x\"",                  // PDB values
  };
  int index = 0;
  for (const char *text : texts) {
    tvxFuzzWriteSeed(std::string(argv[1]) + "/text-" + std::to_string(index++), text);
  }
  return 0;
}
