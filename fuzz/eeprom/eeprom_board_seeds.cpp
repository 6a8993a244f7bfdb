// Seeds of eeprom_board_fuzz, board-data files as the factory writes them:
//   eeprom_board_seeds <corpus folder>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "../TvxFuzzSeedFile.h"

namespace {

void seed(const std::string &path, const std::string &text) { tvxFuzzWriteSeed(path, text); }

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus>\n", argv[0]);
    return 2;
  }
  std::string corpus = argv[1];
  // Every key the record takes, with a named MAC and a date and time.
  seed(corpus + "/full",
       "# factory data\n"
       "PRODUCT_ID=BR60\nSERIAL_NO=BR60-000123\nSECURE_KEY=s3cret\n"
       "ETH_MAC=02:11:22:33:44:55\nWLAN_MAC=02:11:22:33:44:56\nCHIPSET_NAME=TVX60\n"
       "PCB_REVISION=rev-b\nPCB_NAME=main\nPCB_PROD_DATE=2024-02-29 13:45:00\n"
       "PCB_PROD_LOCATION=plant-2\nPCB_SN=PCB-77\nOPERATION_MODE=station\n"
       "XTAL_CALIBRATION=12\nRADIO_REVISION=r3\nPRODUCTION_DONE=1\n"
       "GENERIC_MAC_lan=00:11:22:33:44:55\nGENERIC_MAC_wan=00:11:22:33:44:57\n");
  // Key prefixes, a repeated key, lines that are skipped, no final newline.
  seed(corpus + "/short-keys",
       "PRODUCT_ID=BR60\nSERIAL_NO=first\nSERIAL_NO=second\nno equals sign\nPCB=rev-b\n"
       "PCB_PROD_DATE=2024-02-29\nBOGUS=1\nXTAL_CALIBRATION=12");
  seed(corpus + "/date-now", "PCB_PROD_DATE=now\nPRODUCTION_DONE=0\n");
  return 0;
}
