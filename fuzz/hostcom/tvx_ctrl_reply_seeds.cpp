// Seeds of tvx_ctrl_reply_fuzz: the replies of the simulated wpa_supplicant
// and hostapd (STATUS, PING, SET, ENABLE, refused and unknown commands, and
// a VENDOR command that the driver refuses), and MIB values of the module's
// MIB store as the daemons pass a VENDOR reply on:
//   tvx_ctrl_reply_seeds <corpus folder> <scratch folder>
#include "../TvxFuzzCtrlDaemon.h"
#include "../TvxFuzzSeedFile.h"
#include "TvxSimMibStore.h"

#include <cstdio>
#include <string>

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <corpus> <scratch>\n", argv[0]);
    return 2;
  }
  TvxFuzzCorpus corpus{argv[1]};
  auto seed = [&](const std::string &a_reply) {
    corpus.add("reply", a_reply);
  };
  for (bool hostapd : {false, true}) {
    TvxFuzzCtrlDaemon daemon(hostapd, argv[2]);
    for (const char *command : {"STATUS", "PING", "SET ssid bridge", "ENABLE", "SET", "VENDOR 2a5c3 127 1800000003010200",
                                "NO SUCH COMMAND"})
      seed(daemon.reply(command));
  }
  TvxSimMibStore mibs;
  mibs.define("61-7f-1-1", {1});
  mibs.define("3-1-2-0", {0x02, 0x11, 0x22, 0x33, 0x44, 0x55});
  mibs.define("7-0-0-1", std::vector<uint8_t>(250, 0xA5));
  for (const char *address : {"61-7f-1-1", "3-1-2-0", "7-0-0-1"}) seed(TvxFuzzCtrlDaemon::hex(*mibs.find(address)));
  return 0;
}
