#include "bank.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "command.h"
#include "logging.h"
#include "small-file.h"
#include "update-log.h"

namespace {

const char ACTIVE_VARIABLE[] = "active";
const char CHANGED_VARIABLE[] = "changed";
// The answer of fw_printenv is read up to this many bytes.
constexpr size_t ENV_OUTPUT_MAX = 511;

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

bool env_set(const char *name, const char *value) {
  char command[128];
  std::snprintf(command, sizeof command, "fw_setenv %s %s", name, value);
  return command_run(command);
}

// The number in the boot bank file, or false.
bool read_bootbank(const char *path, int *bank) {
  char text[32];
  if (small_file_text(path, text, sizeof text) <= 0) return false;
  return parse_int(text, bank);
}

// Writes the text as the whole content of the boot bank file.
bool write_bootbank(const char *path, const char *text) {
  int fd = open(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return false;
  size_t length = std::strlen(text);
  bool written = write(fd, text, length) == ssize_t(length);
  return close(fd) == 0 && written;
}

}  // namespace

int bank_parse_env(const std::string &output) {
  char name[256] = {}, value[256] = {};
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
  if (command_output(command, ENV_OUTPUT_MAX, &output, &status)) active = bank_parse_env(output);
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
  std::snprintf(text, sizeof text, "%d", target - 1);
  update_debug("writing: '%s'\n", text);
  if (!write_bootbank(bootbank, text)) {
    std::snprintf(text, sizeof text, "%d", target);
    if (!env_set(ACTIVE_VARIABLE, text)) {
      update_error("failed to set active id\n");
      return false;
    }
  }
  if (!env_set(CHANGED_VARIABLE, "0")) {
    update_error("failed to reset 'changed'\n");
    return false;
  }
  return true;
}
