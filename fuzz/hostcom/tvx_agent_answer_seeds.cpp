// Seeds of tvx_agent_answer_fuzz: the answers of the simulated module's two
// personalities, the boot loader and the firmware (UMAC), to the commands
// the agents send, good ones and refused ones, one answer per file:
//   tvx_agent_answer_seeds <corpus folder>
#include "../TvxFuzzSeedFile.h"
#include "TvxSimBootloader.h"
#include "TvxSimFlash.h"
#include "TvxSimMibStore.h"
#include "TvxSimSecurityBits.h"
#include "TvxSimUmac.h"

#include <cstdio>
#include <string>

namespace {

TvxFuzzCorpus corpus;

void answers(TvxSimProtocol &a_personality, const char *a_name, std::initializer_list<const char *> a_commands) {
  for (const char *command : a_commands) {
    std::string answer;
    if (!a_personality.execute(command, answer)) continue;  // no answer (reset)
    corpus.add(a_name, answer);
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus>\n", argv[0]);
    return 2;
  }
  corpus.folder = argv[1];
  std::string error;
  TvxSimFlash flash;
  TvxSimSecurityBits securityBits;
  if (!flash.open("", 1 << 20, error) || !securityBits.open("", error)) {
    std::fprintf(stderr, "tvx_agent_answer_seeds: %s\n", error.c_str());
    return 1;
  }
  TvxSimMibStore mibs;
  mibs.define("61-7f-1-1", {0});
  mibs.define("1-2-3-4", {0x12, 0x34, 0x56, 0x78});
  TvxSimBootloader bootloader(flash, 0xEF4014, "TVX0060");
  TvxSimUmac umac(flash, securityBits, mibs, 0xEF4014, "TVX0060");
  answers(bootloader, "bootloader",
          {"", "status", "se 1", "sr b 0 1 9F 3", "sw b 0 4 D8 00 00 00",
           "sw b 0 C 02 00 00 10 DE AD BE EF 01 02 03 04", "sr b 0 4 03 00 00 10 8", "sr b 0 4 03 00 00 00 100",
           "sr b 0 4 03 00 00 0C 13", "sr b 0", "sw b 0 1 77", "bogus"});
  answers(umac, "umac",
          {"", "status", "version", "fli", "secbitlock q", "mib q b 1-2-3-4", "mib q b 61-7f-1-1",
           "mib s 1-2-3-4 0a0b0c0d", "mib q b 9-9-9-9", "mw b F8000100 4 01 02 03 04", "mr b F8000100 80",
           "mr b F6000000 10", "erase b F8000000 100", "mr b 0 4", "bogus"});
  return 0;
}
