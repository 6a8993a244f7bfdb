/*
 * Turns a partition name into a flash_dev: it finds the MTD number, locks the partition as
 * "sysconf", and reads its info. NAND then opens as a UBI volume, and other flash opens through
 * the mtdblock device with the reported size and erase size. Each failure logs its cause and
 * returns nullptr.
 */
#include "mtdpart.h"

#include <cerrno>
#include <cstring>

#include "logging.h"
#include "ubivol.h"

LOG_CONTEXT(SYSCONF_MTDPART);

flash_dev *mtdpart_init(const char *name) {
  int number = mtd_find_by_name(name);
  if (number < 0) {
    log_error("mtd part not found: '%s'\n", name);
    return nullptr;
  }
  log_debug("found mtd part: '%s', id: %d\n", name, number);
  if (!mtd_lock(number, "sysconf")) {
    log_error("failed to lock '%s': %s\n", mtd_char_path(number).c_str(), std::strerror(errno));
    return nullptr;
  }
  mtd_info_user info = {};
  const char *step = "open";
  // mtd_get_info sets step to the stage that failed, so the message names that stage; it starts as
  // "open".
  if (mtd_get_info(number, &info, &step) != 0) {
    log_error("failed to %s '%s': %s\n", step, mtd_char_path(number).c_str(), std::strerror(errno));
    return nullptr;
  }
  if (mtd_is_nand(info)) {
    log_info("detected nand, assuming ubi\n");
    return ubivol_open(number);
  }
  flash_dev *dev = mtd_block_open(number, info.size, info.erasesize);
  if (!dev) log_error("failed to open '%s': %s\n", mtd_block_path(number).c_str(), std::strerror(errno));
  return dev;
}
