/*
 * Compares what a flash device now holds with the bytes that were meant to be written. The device
 * is read in 64 KiB chunks from offset 0, and each chunk is compared with the matching span of
 * `data`. The loop ends at the first short read or the first difference, and both are logged with
 * the absolute byte offset.
 */
#include "readback.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "mtd.h"
#include "update-log.h"

namespace {

constexpr size_t CHUNK = 64 * 1024;

}  // namespace

size_t readback_first_difference(const uint8_t *a, const uint8_t *b, size_t length) {
  size_t at = 0;
  while (at < length && a[at] == b[at]) at++;
  return at;
}

bool readback_device(const char *device, const uint8_t *data, size_t length) {
  int fd = open(device, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    update_error("read-back: open(): '%s': %s\n", device, std::strerror(errno));
    return false;
  }
  std::vector<uint8_t> chunk(CHUNK);
  bool same = true;
  for (size_t done = 0; same && done < length;) {
    // The last chunk is shorter: 150000 bytes are read as 65536, 65536 and 18928.
    size_t want = std::min(CHUNK, length - done);
    ssize_t got = mtd_read(fd, done, chunk.data(), want);
    // A read that returns fewer bytes than asked, or an error, ends the check. The log then gives
    // how many bytes had arrived in total.
    if (got != ssize_t(want)) {
      update_error("read-back: '%s': %zu of %zu bytes read\n", device, done + (got > 0 ? size_t(got) : 0),
                   length);
      same = false;
      break;
    }
    // The offset within the chunk plus `done` gives the byte position on the device.
    size_t at = readback_first_difference(chunk.data(), data + done, want);
    if (at < want) {
      update_error("read-back: '%s' differs at byte %zu\n", device, done + at);
      same = false;
    }
    done += want;
  }
  close(fd);
  if (same) update_debug("read-back: '%s': %zu bytes as written\n", device, length);
  return same;
}
