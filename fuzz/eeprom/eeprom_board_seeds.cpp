// Seeds of the eeprom fuzz targets, one input per file:
//   eeprom_board_seeds board|record <corpus folder>
// board: board-data files as the factory writes them; record: the board
// data records that `eeprom` writes from those files (read, applied and
// serialized by its own code).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "../TvxFuzzSeedFile.h"
#include "eeprom-tlv.h"
#include "setboard.h"

namespace {

const std::vector<std::pair<std::string, std::string>> BOARD_FILES = {
    // Every key the record takes, with named MACs and a date and time.
    {"full",
     "# factory data\n"
     "PRODUCT_ID=BR60\nSERIAL_NO=BR60-000123\nSECURE_KEY=s3cret\n"
     "ETH_MAC=02:11:22:33:44:55\nWLAN_MAC=02:11:22:33:44:56\nCHIPSET_NAME=TVX60\n"
     "PCB_REVISION=rev-b\nPCB_NAME=main\nPCB_PROD_DATE=2024-02-29 13:45:00\n"
     "PCB_PROD_LOCATION=plant-2\nPCB_SN=PCB-77\nOPERATION_MODE=station\n"
     "XTAL_CALIBRATION=12\nRADIO_REVISION=r3\nPRODUCTION_DONE=1\n"
     "GENERIC_MAC_lan=00:11:22:33:44:55\nGENERIC_MAC_wan=00:11:22:33:44:57\n"},
    // Key prefixes, a repeated key, lines that are skipped, no final newline.
    {"short-keys",
     "PRODUCT_ID=BR60\nSERIAL_NO=first\nSERIAL_NO=second\nno equals sign\nPCB=rev-b\n"
     "PCB_PROD_DATE=2024-02-29\nBOGUS=1\nXTAL_CALIBRATION=12"},
    {"date-now", "PCB_PROD_DATE=now\nPRODUCTION_DONE=0\n"},
};

// The record `eeprom -w` writes for a board-data file.
std::vector<uint8_t> record_of(const std::string &text) {
  int fd = memfd_create("board-data", 0);
  board_data board;
  eeprom_table table;
  if (fd < 0 || write(fd, text.data(), text.size()) != ssize_t(text.size()) ||
      !setboard_read(("/proc/self/fd/" + std::to_string(fd)).c_str(), &board) || !setboard_apply(board, &table)) {
    std::fprintf(stderr, "eeprom_board_seeds: a board-data file does not make a record\n");
    std::exit(1);
  }
  close(fd);
  return tlv_serialize(table);
}

}  // namespace

int main(int argc, char **argv) {
  std::string kind = argc == 3 ? argv[1] : "";
  if (kind != "board" && kind != "record") {
    std::fprintf(stderr, "usage: %s board|record <corpus>\n", argv[0]);
    return 2;
  }
  std::string corpus = argv[2];
  for (const auto &[name, text] : BOARD_FILES) {
    if (kind == "board") {
      tvxFuzzWriteSeed(corpus + "/" + name, text);
    } else {
      std::vector<uint8_t> record = record_of(text);
      tvxFuzzWriteSeed(corpus + "/" + name, record.data(), record.size());
    }
  }
  return 0;
}
