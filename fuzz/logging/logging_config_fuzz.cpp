// The logging configuration file ("/etc/log4c/<program>.conf" and the
// others): the input becomes the file through a memory file and is read by
// the real reader. Every context ends with a valid level.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "logging.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  for (log_context &ctx : log_contexts) ctx.level = LOG_LEVEL_OFF;
  int fd = memfd_create("tvx-log-config", 0);
  if (fd < 0) return 0;
  if (write(fd, data, size) == ssize_t(size)) logging_read_config(("/proc/self/fd/" + std::to_string(fd)).c_str());
  close(fd);
  for (const log_context &ctx : log_contexts)
    if (ctx.level < LOG_LEVEL_DUMP || ctx.level > LOG_LEVEL_OFF) std::abort();
  for (log_context &ctx : log_contexts) ctx.level = LOG_LEVEL_OFF;  // the target logs nothing
  return 0;
}
