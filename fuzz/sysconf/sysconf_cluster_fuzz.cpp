// The cluster reader over arbitrary flash contents, and over clusters built
// from the input with valid headers and CRCs (so that the data reaches zlib).
// Whatever reads must write back (when it fits a cluster) and read again to
// the same sectors.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

#include "flash.h"
#include "sysconf_memory_dev.h"

namespace {

void put_header(std::vector<uint8_t> *out, uint32_t magic, const char *name, const uint8_t *data,
                size_t length) {
  sysconf_header header = {};
  header.magic = magic;
  std::strncpy(header.name, name, sizeof header.name - 1);
  header.length = uint32_t(length);
  header.crc = length ? uint32_t(crc32(0, data, uInt(length))) : 0;
  const uint8_t *raw = reinterpret_cast<const uint8_t *>(&header);
  out->insert(out->end(), raw, raw + sizeof header);
  out->insert(out->end(), data, data + length);
}

// A cluster whose sectors carry the input in pieces: each piece starts with
// one length byte (in 16-byte units) followed by its data.
std::vector<uint8_t> structured_cluster(const uint8_t *data, size_t size) {
  std::vector<uint8_t> cluster;
  put_header(&cluster, SYSCONF_MAGIC_START, "start", nullptr, 0);
  for (size_t at = 0, index = 0; at < size; ++index) {
    size_t length = std::min(size_t(data[at]) * 16, size - at - 1);
    std::string name = "s" + std::to_string(index);
    put_header(&cluster, SYSCONF_MAGIC_SECTOR, name.c_str(), data + at + 1, length);
    at += 1 + length;
  }
  put_header(&cluster, SYSCONF_MAGIC_FINISH, "finish", nullptr, 0);
  return cluster;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 1 << 20) return 0;
  std::vector<uint8_t> bytes(data, data + size);
  if (size > 0 && data[0] & 1) {  // the structured form in both clusters
    std::vector<uint8_t> cluster = structured_cluster(data + 1, size - 1);
    bytes = cluster;
    bytes.insert(bytes.end(), cluster.begin(), cluster.end());
  }
  bytes.resize(std::max<size_t>(bytes.size() + (bytes.size() & 1), 2 * SYSCONF_HEADER_SIZE), 0xFF);
  sysconf_flash flash;
  flash_attach(&flash, memory_new(bytes));
  for (int c = 0; c < 2; ++c) {
    sysconf_image image;
    if (flash_cluster_read(&flash, c, &image) == CLUSTER_UNREADABLE) continue;
    sysconf_flash copy;
    flash_attach(&copy, memory_new(std::vector<uint8_t>(bytes.size(), 0xFF)));
    if (flash_cluster_write(&copy, c, image)) {
      sysconf_image again;
      if (flash_cluster_read(&copy, c, &again) != CLUSTER_CLEAN) abort();
      if (!image_same_sectors(image, again)) abort();
    }
    flash_detach(&copy);
  }
  flash_recover(&flash);
  flash_detach(&flash);
  return 0;
}
