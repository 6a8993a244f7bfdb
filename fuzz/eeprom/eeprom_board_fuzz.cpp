// The board-data file of `eeprom -u`/`-w`: the input becomes the file
// through a memory file and is read by the real reader. Values that read
// are stored into a record, which must serialize and parse back to the same
// table and make its JSON document.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "eeprom-tlv.h"
#include "eeprom.h"
#include "setboard.h"
#include "TvxFuzzCloseOutput.h"  // a long line is reported on standard error

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  int fd = memfd_create("tvx-board-data", 0);
  if (fd < 0) return 0;
  board_data board;
  bool read = write(fd, data, size) == ssize_t(size) &&
              setboard_read(("/proc/self/fd/" + std::to_string(fd)).c_str(), &board);
  close(fd);
  if (!read) return 0;
  for (const auto &value : board.values)
    if (value.second.size() > SETBOARD_LINE_MAX) std::abort();
  eeprom_table table;
  if (!setboard_apply(board, &table)) return 0;
  std::vector<uint8_t> record = tlv_serialize(table);
  eeprom_table again;
  std::string error;
  if (record.empty() || !tlv_parse(record.data(), record.size(), &again, &error) || again != table)
    std::abort();
  if (eeprom_json(table).empty()) std::abort();
  return 0;
}
