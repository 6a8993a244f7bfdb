/*
 * Works out which firmware bank the system runs and which it boots next. bank_running reads the
 * mount table for the device under "/" or "/rom" and follows it through sysfs with bank_of_device
 * down to a partition name, which bank_of_name turns into 1 or 2; failing that it reads the kernel
 * command line. bank_active asks U-Boot through fw_printenv and falls back to the boot bank file,
 * which holds the bank minus 1. bank_switch writes that file and sets the U-Boot variable only
 * when the file cannot be written, then resets "changed".
 */
#include "bank.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "command.h"
#include "logging.h"
#include "small-file.h"
#include "update-log.h"

namespace {

const char ACTIVE_VARIABLE[] = "active";
const char CHANGED_VARIABLE[] = "changed";
// The answer of fw_printenv is read up to this many bytes.
constexpr size_t ENV_OUTPUT_MAX = 511;

// Accepts a base-10 number within plus or minus 1000000 followed only by blanks or line ends:
// "1\n" gives 1, while "1x" and "" fail, so a partly numeric text is never taken.
bool parse_int(const char *text, int *out) {
  char *end = nullptr;
  errno = 0;
  long value = std::strtol(text, &end, 10);
  if (end == text || errno != 0 || value < -1000000 || value > 1000000) return false;
  while (*end == ' ' || *end == '\n' || *end == '\r' || *end == '\t') end++;
  if (*end != '\0') return false;
  *out = int(value);
  return true;
}

// Builds one shell line "fw_setenv <name> <value>" and succeeds only when command_run sees exit
// status 0.
bool env_set(const char *name, const char *value) {
  char command[128];
  std::snprintf(command, sizeof command, "fw_setenv %s %s", name, value);
  return command_run(command);
}

// The number in the boot bank file, or false.
bool read_bootbank(const char *path, int *bank) {
  char text[32];
  // A result of 0 or less (unreadable or empty file) gives false, so an empty file is never read
  // as bank 0.
  if (small_file_text(path, text, sizeof text) <= 0) return false;
  return parse_int(text, bank);
}

// Writes the text as the whole content of the boot bank file.
bool write_bootbank(const char *path, const char *text) {
  // There is no O_CREAT, so the file must already exist; where it is absent the open fails and
  // bank_switch falls back to the U-Boot variable.
  int fd = open(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return false;
  size_t length = std::strlen(text);
  bool written = write(fd, text, length) == ssize_t(length);
  return close(fd) == 0 && written;
}

// The bank of a partition name: "firmware<N>" or "ubi<N>" with N 1 or 2.
int bank_of_name(const std::string &name) {
  for (const char *base : {"firmware", "ubi"}) {
    size_t length = std::strlen(base);
    // The name must be exactly the base plus one digit: "firmware1" gives 1 and "ubi2" gives 2,
    // while "firmware12", "firmware3" and every other name give 0, which callers read as no bank.
    if (name.size() == length + 1 && name.compare(0, length, base) == 0 && (name[length] == '1' || name[length] == '2'))
      return name[length] - '0';
  }
  return 0;
}

// The first line of a sysfs attribute, without its line end.
std::string sys_text(const std::string &path) {
  char text[4096];
  if (small_file_text(path.c_str(), text, sizeof text) < 0) return "";
  // An unreadable attribute gives "", which bank_of_name maps to 0.
  text[std::strcspn(text, "\n")] = '\0';
  return text;
}

int bank_of_mtd(const bank_sources &sources, unsigned mtd) {
  char path[64];
  // The path is joined to sources.sys: for MTD 5 and the default sources it reads
  // "/sys/class/mtd/mtd5/name".
  std::snprintf(path, sizeof path, "/class/mtd/mtd%u/name", mtd);
  return bank_of_name(sys_text(sources.sys + std::string(path)));
}

// The bank of the block device `major`:`minor`, named by its sysfs link.
int bank_of_device(const bank_sources &sources, unsigned major, unsigned minor, int depth) {
  char path[64];
  std::snprintf(path, sizeof path, "/dev/block/%u:%u", major, minor);
  std::string device = sources.sys + std::string(path);
  char link[4096];
  // readlink does not end the text with a zero byte, hence one byte kept free and the terminator
  // added below; the last path component names the device, such as "mtdblock3".
  ssize_t length = readlink(device.c_str(), link, sizeof link - 1);
  if (length <= 0) return 0;
  link[length] = '\0';
  const char *name = std::strrchr(link, '/') ? std::strrchr(link, '/') + 1 : link;
  unsigned number = 0, volume = 0;
  char end = 0;
  // The trailing %c rejects names with more after the number: "mtdblock3" matches one field,
  // "mtdblock3p" matches two and falls through.
  if (std::sscanf(name, "mtdblock%u%c", &number, &end) == 1) return bank_of_mtd(sources, number);
  if (std::sscanf(name, "ubiblock%u_%u%c", &number, &volume, &end) == 2) {
    // A UBI block device is traced to the MTD number of its UBI device, whose name then gives the
    // bank.
    std::snprintf(path, sizeof path, "/class/ubi/ubi%u/mtd_num", number);
    std::string mtd = sys_text(sources.sys + std::string(path));
    return std::sscanf(mtd.c_str(), "%u%c", &number, &end) == 1 ? bank_of_mtd(sources, number) : 0;
  }
  if (std::sscanf(name, "loop%u%c", &number, &end) == 1) {
    std::string backing = sys_text(device + "/loop/backing_file");
    const char *base = std::strrchr(backing.c_str(), '/') ? std::strrchr(backing.c_str(), '/') + 1 : backing.c_str();
    if (std::sscanf(base, "mtdblock%u%c", &number, &end) == 1) return bank_of_mtd(sources, number);
    struct stat info;
    // depth limits this to one step: a loop over a block device is followed once, a loop over
    // another loop device gives 0.
    if (depth == 0 && stat(backing.c_str(), &info) == 0 && S_ISBLK(info.st_mode))
      return bank_of_device(sources, ::major(info.st_rdev), ::minor(info.st_rdev), depth + 1);
    return 0;
  }
  // A partition of a disk names itself in its uevent.
  std::ifstream uevent(device + "/uevent");
  // For example "PARTNAME=firmware2" gives bank 2; a device with no PARTNAME line gives 0.
  for (std::string line; std::getline(uevent, line);)
    if (line.compare(0, 9, "PARTNAME=") == 0) return bank_of_name(line.substr(9));
  return 0;
}

}  // namespace

int bank_running(const bank_sources &sources) {
  // mountinfo: "<id> <parent> <major>:<minor> <root> <mount point> ...".
  std::ifstream mounts(sources.mountinfo);
  // The first root or "/rom" mount whose device resolves to a bank wins; later lines are not read.
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream words(line);
    std::string id, parent, device, root, point;
    unsigned major = 0, minor = 0;
    char end = 0;
    // The device field "31:4" gives major 31 and minor 4; lines with another mount point or an
    // unparsable device are skipped.
    if (!(words >> id >> parent >> device >> root >> point) || (point != "/" && point != "/rom") ||
        std::sscanf(device.c_str(), "%u:%u%c", &major, &minor, &end) != 2)
      continue;
    if (int bank = bank_of_device(sources, major, minor, 0)) {
      update_debug("running bank: %d (root on %s)\n", bank, device.c_str());
      return bank;
    }
  }
  std::ifstream cmdline(sources.cmdline);
  for (std::string word; cmdline >> word;)
    if (word == "active=1" || word == "active=2") {
      update_debug("running bank: %c (kernel command line)\n", word[7]);
      return word[7] - '0';
    }
  return 0;
}

int bank_parse_env(const std::string &output) {
  char name[256] = {}, value[256] = {};
  // "active=2\n" splits into name "active" and value "2", giving 2; text with no '=' or another
  // name before it gives -1.
  if (std::sscanf(output.c_str(), "%255[^=]=%255[^\n]", name, value) != 2) return -1;
  int bank;
  if (std::strcmp(name, ACTIVE_VARIABLE) != 0 || !parse_int(value, &bank)) return -1;
  return bank;
}

int bank_active(const char *bootbank) {
  char command[64];
  std::snprintf(command, sizeof command, "fw_printenv %s 2>&1", ACTIVE_VARIABLE);
  std::string output;
  int status = 0, active = -1;
  // The exit status is not consulted: only the parsed text decides, and output past ENV_OUTPUT_MAX
  // bytes is dropped.
  if (command_output(command, ENV_OUTPUT_MAX, &output, &status)) active = bank_parse_env(output);
  // Values below 1 fall to the boot bank file: a file holding 1 gives active 2, no readable number
  // gives 0.
  if (active >= 1) {
    update_debug("uboot_env active: %d\n", active);
  } else {
    update_debug("no 'active' variable,assuming single-boot\n");
    int bank;
    active = read_bootbank(bootbank, &bank) ? bank + 1 : 0;
    if (active != 0) update_debug("bootinfo active: %d\n", active);
  }
  update_debug("active: %d\n", active);
  return active;
}

bool bank_switch(int target, const char *bootbank) {
  char text[16];
  // The file takes the target minus 1 (target 2 writes "1"), while the variable below takes the
  // target itself.
  std::snprintf(text, sizeof text, "%d", target - 1);
  update_debug("writing: '%s'\n", text);
  if (!write_bootbank(bootbank, text)) {
    std::snprintf(text, sizeof text, "%d", target);
    if (!env_set(ACTIVE_VARIABLE, text)) {
      update_error("failed to set active id\n");
      return false;
    }
  }
  // Runs after either path, and its failure returns false even though the bank was already
  // switched.
  if (!env_set(CHANGED_VARIABLE, "0")) {
    update_error("failed to reset 'changed'\n");
    return false;
  }
  return true;
}
