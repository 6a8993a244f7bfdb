// Cluster read, write and recovery of the configuration store.
#include "flash.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "logging.h"
#include "test-switch.h"

LOG_CONTEXT(SYSCONF_FLASH);

namespace {

sysconf_header make_header(uint32_t magic, const char *name, uint32_t length, uint32_t crc) {
  sysconf_header header;
  // Zeroing the whole header first leaves the unused name bytes and any other fields at zero.
  std::memset(&header, 0, sizeof header);
  header.magic = magic;
  // Copying at most SYSCONF_NAME_SIZE - 1 characters leaves a terminating zero in the name, which
  // header_check requires.
  std::strncpy(header.name, name, SYSCONF_NAME_SIZE - 1);
  header.length = length;
  header.crc = crc;
  return header;
}

bool flash_seek(sysconf_flash *flash, uint64_t offset) {
  // An offset equal to the device size is allowed; a later read there fails.
  if (offset > flash->dev->size) return false;
  flash->position = offset;
  return true;
}

bool flash_read(sysconf_flash *flash, void *buffer, size_t length) {
  // A sector with no data is read without touching the device, and the position stays unchanged.
  if (length == 0) return true;  // an empty sector
  ssize_t got = flash_dev_read(flash->dev, flash->position, buffer, length);
  // On a short read the position is not advanced.
  if (got != ssize_t(length)) return false;
  flash->position += length;
  return true;
}

bool flash_write_synced(sysconf_flash *flash, uint64_t offset, const void *data, size_t length) {
  // The test switch is read once per process; otherwise each write is synced before the next one
  // starts, so the order of the writes in flash_cluster_write is the order in which they reach the
  // device.
  static const bool no_sync = test_switch("no-sync");
  return flash_dev_write(flash->dev, offset, data, length) && (no_sync || flash_dev_sync(flash->dev));
}

bool header_check(const sysconf_header &header, uint64_t cluster_size) {
  if (header.magic != SYSCONF_MAGIC_START && header.magic != SYSCONF_MAGIC_SECTOR &&
      header.magic != SYSCONF_MAGIC_FINISH) {
    log_debug("unknown magic: 0x%08X\n", header.magic);
    return false;
  }
  // The name must be non-empty and terminated within its field, so a later strcmp or a copy into a
  // std::string stays inside the header.
  if (header.name[0] == '\0' || std::memchr(header.name, '\0', SYSCONF_NAME_SIZE) == nullptr) {
    log_debug("no header name\n");
    return false;
  }
  if (header.length > cluster_size) {
    log_debug("header is too large: %lu (max %lu)\n", (unsigned long)header.length,
              (unsigned long)cluster_size);
    return false;
  }
  return true;
}

// Inflates zlib data into `out`; false on bad data or beyond the size limit.
bool sector_inflate(const std::vector<uint8_t> &in, std::vector<uint8_t> *out) {
  z_stream stream = {};
  if (inflateInit(&stream) != Z_OK) return false;
  stream.next_in = const_cast<Bytef *>(in.data());
  stream.avail_in = uInt(in.size());
  // The first buffer is four times the input, at least 4096 bytes and at most SYSCONF_SECTOR_MAX:
  // 500 input bytes give 4096, and 3000 give 12000.
  out->resize(std::min(SYSCONF_SECTOR_MAX, std::max<size_t>(in.size() * 4, 4096)));
  int status = Z_OK;
  while (status == Z_OK) {
    if (stream.total_out == out->size()) {
      // A full buffer at the size limit ends the loop with status Z_OK, so the sector is reported
      // as not inflatable.
      if (out->size() == SYSCONF_SECTOR_MAX) break;
      out->resize(std::min(SYSCONF_SECTOR_MAX, out->size() * 2));
    }
    stream.next_out = out->data() + stream.total_out;
    stream.avail_out = uInt(out->size() - stream.total_out);
    status = inflate(&stream, Z_NO_FLUSH);
    // Z_BUF_ERROR with space left means the input ran out before the stream ended, so the function
    // returns false; with the buffer full, the loop grows it and continues.
    if (status == Z_BUF_ERROR && stream.avail_out > 0) break;  // input ended early
    if (status == Z_BUF_ERROR) status = Z_OK;
  }
  out->resize(stream.total_out);
  inflateEnd(&stream);
  return status == Z_STREAM_END;
}

std::vector<uint8_t> sector_deflate(const std::vector<uint8_t> &in) {
  uLongf length = compressBound(uLong(in.size()));
  std::vector<uint8_t> out(length);
  // A failed compression returns an empty vector, which cluster_body treats as an error only for a
  // sector that has data.
  if (compress2(out.data(), &length, in.data(), uLong(in.size()), 9) != Z_OK) return {};
  out.resize(length);
  return out;
}

sysconf_header fresh_start(uint32_t serial) {
  sysconf_header header = make_header(SYSCONF_MAGIC_START, "start", 0, 0);
  header.serial = serial;
  return header;
}

void append(std::vector<uint8_t> *out, const void *data, size_t length) {
  const uint8_t *bytes = static_cast<const uint8_t *>(data);
  out->insert(out->end(), bytes, bytes + length);
}

// The cluster's bytes after its start header: sector headers and data, then
// the finish header. False when a sector cannot be compressed.
bool cluster_body(const sysconf_image &image, std::vector<uint8_t> *body) {
  // Sectors are written in slot order; an empty sector becomes a header with length 0 and CRC 0
  // and no data bytes.
  for (const sysconf_sector &sector : image.slots) {
    if (!sector.used) continue;
    std::vector<uint8_t> packed;
    if (!sector.data.empty()) {
      packed = sector_deflate(sector.data);
      if (packed.empty()) {
        log_error("cannot write '%s'\n", sector.name.c_str());
        return false;
      }
    }
    uint32_t crc = packed.empty() ? 0 : uint32_t(crc32(0, packed.data(), uInt(packed.size())));
    sysconf_header header =
        make_header(SYSCONF_MAGIC_SECTOR, sector.name.c_str(), uint32_t(packed.size()), crc);
    append(body, &header, sizeof header);
    append(body, packed.data(), packed.size());
  }
  sysconf_header finish = make_header(SYSCONF_MAGIC_FINISH, "finish", 0, 0);
  append(body, &finish, sizeof finish);
  return true;
}

// Whether writing [from, to) of cluster `c` would rewrite an erase block that
// holds bytes of the other cluster's readable content: the mtdblock driver
// erases a block before programming it back, so a cut there would take both
// generations.
bool shares_live_block(sysconf_flash *flash, int c, uint64_t length, bool risk) {
  uint32_t block = flash->dev->erase_size;
  // Devices that write blocks atomically, or that report no erase size, never count as sharing.
  if (flash->dev->atomic_blocks || block == 0) return false;
  int other = 1 - c;
  sysconf_image image;
  uint64_t extent = 0;
  // An unreadable other cluster has nothing to protect, so writing over a shared block is allowed.
  if (flash_cluster_read(flash, other, &image, &extent) == CLUSTER_UNREADABLE) return false;
  // This read moves flash->position; flash_cluster_write writes at explicit offsets and sets the
  // position itself afterwards.
  uint64_t from = c * flash->cluster_size, to = from + length;
  uint64_t live_from = other * flash->cluster_size, live_to = live_from + extent;
  // Example with 64 KiB blocks and 96 KiB clusters: writing cluster 1 starts in block 1, and a
  // cluster 0 extent of 70000 bytes ends in block 1 too, so they share it.
  uint64_t first = from / block, last = (to - 1) / block;
  uint64_t live_first = live_from / block, live_last = (live_to - 1) / block;
  if (last < live_first || first > live_last) return false;
  if (risk)
    log_warn("cluster %d shares erase block %llu with cluster %d\n", c,
             (unsigned long long)std::max(first, live_first), other);
  else
    log_error("cluster %d shares erase block %llu with cluster %d, not written\n", c,
              (unsigned long long)std::max(first, live_first), other);
  return true;
}

void image_copy_sectors(sysconf_image *to, const sysconf_image &from) {
  for (size_t i = 0; i < SYSCONF_SLOTS; ++i) to->slots[i] = from.slots[i];
  // The start header of `to` is kept; only the sectors and their count are taken over.
  to->used = from.used;
}

}  // namespace

void image_reset(sysconf_image *image, uint32_t serial) {
  image->start = fresh_start(serial);
  for (sysconf_sector &slot : image->slots) slot = sysconf_sector();
  image->used = 0;
}

sysconf_sector *image_find(sysconf_image *image, const char *name) {
  for (sysconf_sector &slot : image->slots)
    if (slot.used && slot.name == name) return &slot;
  return nullptr;
}

bool image_set(sysconf_image *image, const char *name, std::vector<uint8_t> data) {
  sysconf_sector *slot = image_find(image, name);
  if (!slot) {
    for (sysconf_sector &free_slot : image->slots)
      if (!free_slot.used) {
        slot = &free_slot;
        break;
      }
    if (!slot) return false;
    slot->used = true;
    slot->name = name;
    image->used++;
  }
  slot->data = std::move(data);
  return true;
}

bool image_erase(sysconf_image *image, const char *name) {
  sysconf_sector *slot = image_find(image, name);
  if (!slot) return false;
  *slot = sysconf_sector();
  image->used--;
  return true;
}

bool image_same_sectors(const sysconf_image &a, const sysconf_image &b) {
  // The images are compared slot by slot, so the same sectors held in different slots compare as
  // different.
  for (size_t i = 0; i < SYSCONF_SLOTS; ++i) {
    const sysconf_sector &x = a.slots[i], &y = b.slots[i];
    if (x.used != y.used) return false;
    if (x.used && (x.name != y.name || x.data != y.data)) return false;
  }
  return true;
}

void flash_attach(sysconf_flash *flash, flash_dev *dev) {
  flash->dev = dev;
  flash->position = 0;
  // Each of the two clusters takes half the device; with an odd size, the last byte belongs to
  // neither.
  flash->cluster_size = dev->size / 2;
  log_debug("flash dev size: %zu, cluster size: %zu\n", size_t(dev->size),
            size_t(flash->cluster_size));
}

void flash_detach(sysconf_flash *flash) {
  flash_dev_close(flash->dev);
  flash->dev = nullptr;
}

cluster_state flash_cluster_read(sysconf_flash *flash, int c, sysconf_image *image,
                                 uint64_t *extent) {
  uint64_t base = c * flash->cluster_size, end = base + flash->cluster_size;
  if (!flash_seek(flash, base)) {
    log_error("File seek failed %zu\n", size_t(base));
    return CLUSTER_UNREADABLE;
  }
  sysconf_header header;
  if (!flash_read(flash, &header, sizeof header)) {
    log_error("Cannot read top level header of flash part\n");
    return CLUSTER_UNREADABLE;
  }
  if (!header_check(header, flash->cluster_size)) {
    log_debug("Top header sanity check failed\n");
    return CLUSTER_UNREADABLE;
  }
  // Sectors fill the slots from 0 in the order they are read, so the loaded image has no gaps.
  image_reset(image, 0);
  image->start = header;
  cluster_state state = CLUSTER_CLEAN;
  for (;;) {
    // Every header and every data block must end within this cluster, so a missing finish header
    // fails at the cluster's end instead of reading into the other one.
    if (flash->position + sizeof header > end || !flash_read(flash, &header, sizeof header)) {
      log_error("Cannot read data sector header\n");
      return CLUSTER_UNREADABLE;
    }
    if (!header_check(header, flash->cluster_size)) {
      log_debug("Header sanity check failed\n");
      return CLUSTER_UNREADABLE;
    }
    // The end is recognised either by the finish magic or by a header named "finish".
    if (header.magic == SYSCONF_MAGIC_FINISH || std::strcmp(header.name, "finish") == 0) break;
    std::vector<uint8_t> packed(header.length);
    if (flash->position + header.length > end || !flash_read(flash, packed.data(), packed.size())) {
      log_error("Cannot read sector %s data\n", header.name);
      return CLUSTER_UNREADABLE;
    }
    // A CRC mismatch only counts for a sector with data; a bad sector is dropped and the read goes
    // on with the next header, because its data has already been skipped.
    if (uint32_t(crc32(0, packed.data(), uInt(packed.size()))) != header.crc && !packed.empty()) {
      log_warn("sector %s has invalid CRC, skipping\n", header.name);
      state = CLUSTER_DAMAGED;
      continue;
    }
    std::vector<uint8_t> data;
    if (!packed.empty() && !sector_inflate(packed, &data)) {
      log_warn("cannot decompress sector\n");
      state = CLUSTER_DAMAGED;
      continue;
    }
    if (image->used == int(SYSCONF_SLOTS)) {
      log_warn("sector %s is unknown, skipping\n", header.name);
      // Sectors beyond the slot count are dropped without marking the cluster damaged.
      continue;
    }
    sysconf_sector &slot = image->slots[image->used++];
    slot.used = true;
    slot.name = header.name;
    slot.data = std::move(data);
  }
  // The extent covers everything up to and including the finish header; shares_live_block uses it
  // to find the blocks that hold readable content.
  if (extent) *extent = flash->position - base;
  return state;
}

bool flash_cluster_write(sysconf_flash *flash, int c, const sysconf_image &image, bool risk_shared_block) {
  uint64_t base = c * flash->cluster_size;
  std::vector<uint8_t> body;
  if (!cluster_body(image, &body)) return false;
  // The start header and the body together must fit in one cluster.
  if (SYSCONF_HEADER_SIZE + body.size() > flash->cluster_size) {
    log_error("cluster image too large: %zu (max %zu)\n", SYSCONF_HEADER_SIZE + body.size(),
              size_t(flash->cluster_size));
    return false;
  }
  if (!flash_seek(flash, base)) {
    log_error("failed to seek flash dev to %zu\n", size_t(base));
    return false;
  }
  if (shares_live_block(flash, c, SYSCONF_HEADER_SIZE + body.size(), risk_shared_block)) {
    // When sharing is found and risk is refused, the cluster is not touched at all.
    if (!risk_shared_block) return false;
    flash->shared_block_risked = true;
  }
  sysconf_header start = image.start;
  start.magic = SYSCONF_MAGIC_START;
  const uint32_t invalid = 0;
  // Writing the first word as zero before the body, and the whole start header only after the body
  // has been synced, means a start header is written back only once the body it heads is complete;
  // flash_recover reads this first word as the magic.
  if (!flash_write_synced(flash, base, &invalid, sizeof invalid)) {
    log_error("cannot write start header\n");
    return false;
  }
  if (!flash_write_synced(flash, base + SYSCONF_HEADER_SIZE, body.data(), body.size())) {
    log_error("cannot write finish header\n");
    return false;
  }
  if (!flash_write_synced(flash, base, &start, sizeof start)) {
    log_error("cannot write start header\n");
    return false;
  }
  // The position is left just past the finish header, i.e. at the end of the cluster's written
  // content.
  flash->position = base + SYSCONF_HEADER_SIZE + body.size();
  return true;
}

// The comparison survives wrap-around: a = 0 and b = 0xFFFFFFFF give int32_t(1) >= 0, so 0 counts
// as the newer serial.
bool serial_at_least(uint32_t a, uint32_t b) { return int32_t(a - b) >= 0; }

bool flash_read_serials(sysconf_flash *flash, uint32_t serials[2]) {
  for (int c = 0; c < 2; ++c) {
    sysconf_header header;
    if (!flash_seek(flash, c * flash->cluster_size) || !flash_read(flash, &header, sizeof header))
      return false;
    serials[c] = header.serial;
  }
  log_debug("serials: hdr0: %08X, hdr1: %08X\n", serials[0], serials[1]);
  return true;
}

void flash_recover(sysconf_flash *flash) {
  uint32_t magic[2] = {0, 0};
  for (int c = 0; c < 2; ++c)
    if (flash_seek(flash, c * flash->cluster_size)) flash_read(flash, &magic[c], sizeof magic[c]);
  log_debug("magic1: 0x%08X magic2: 0x%08X\n", magic[0], magic[1]);
  sysconf_image images[2];
  cluster_state states[2];
  for (int c = 0; c < 2; ++c) states[c] = flash_cluster_read(flash, c, &images[c]);
  // A cluster that lost sectors while the other reads cleanly is taken as
  // damaged: its remaining sectors may come from an interrupted write.
  for (int c = 0; c < 2; ++c)
    if (states[c] == CLUSTER_DAMAGED && states[1 - c] == CLUSTER_CLEAN)
      states[c] = CLUSTER_UNREADABLE;
  bool readable[2] = {states[0] != CLUSTER_UNREADABLE, states[1] != CLUSTER_UNREADABLE};
  if (readable[0] && readable[1]) {
    log_debug("clean, no recovery needed.\n");
    return;
  }
  int first = 1;  // the cluster written first: the damaged one
  if (!readable[0] && !readable[1]) {
    log_info("creating empty layout\n");
    image_reset(&images[0], 0);
    image_reset(&images[1], 0);
  } else {
    int damaged = readable[0] ? 1 : 0;
    log_info("recovering cluster: %d\n", damaged);
    // The damaged cluster gets the readable one's sectors, so both images hold the same sectors
    // before the swap below.
    image_copy_sectors(&images[damaged], images[1 - damaged]);
    first = damaged;
  }
  // The image read from cluster 0 goes to cluster 1 with serial 0, the one
  // read from cluster 1 to cluster 0 with serial 1: cluster 0 is active.
  sysconf_image to_cluster[2] = {images[1], images[0]};
  for (int c = 0; c < 2; ++c) to_cluster[c].start = fresh_start(c == 0 ? 1 : 0);
  // The repaired cluster is written before the one that is still good, so a copy of the sectors
  // exists throughout.
  for (int c : {first, 1 - first}) {
    if (flash_cluster_write(flash, c, to_cluster[c])) continue;
    log_error("cannot write cluster %d\n", c);
    // The other cluster then holds the only good copy: it is not rewritten
    // (erased and programmed again) while its repaired twin is missing.
    if (c == first && (readable[0] || readable[1])) break;
  }
}

int flash_load(sysconf_flash *flash, sysconf_mode mode, sysconf_image *image, int *cluster) {
  uint32_t serials[2];
  if (!flash_read_serials(flash, serials)) return FLASH_ERR_HEADERS;
  // Default mode takes the cluster with the newer serial and backup mode the other, but a tie
  // gives cluster 1 in both: serials 5 and 6 give cluster 1 for default and cluster 0 for backup.
  bool second = mode == SYSCONF_MODE_BACKUP ? serial_at_least(serials[0], serials[1])
                                            : serial_at_least(serials[1], serials[0]);
  *cluster = second ? 1 : 0;
  if (flash_cluster_read(flash, *cluster, image) != CLUSTER_UNREADABLE) return 0;
  // The chosen cluster could not be repaired (the repair is refused where it
  // would put the only good copy at risk): the other one is loaded.
  if (flash_cluster_read(flash, 1 - *cluster, image) == CLUSTER_UNREADABLE) return FLASH_ERR_CLUSTER;
  log_warn("cluster %d is unreadable, loading cluster %d\n", *cluster, 1 - *cluster);
  *cluster = 1 - *cluster;
  return 0;
}

int flash_save(sysconf_flash *flash, sysconf_mode mode, sysconf_image *image, int *cluster) {
  flash->shared_block_risked = false;
  uint32_t serials[2];
  if (!flash_read_serials(flash, serials)) return FLASH_ERR_HEADERS;
  // A tie in serials makes cluster 1 the active one.
  int active = serial_at_least(serials[1], serials[0]) ? 1 : 0;
  if (mode == SYSCONF_MODE_DEFAULT) {
    // A default save writes a new generation with the next serial to the cluster that is not
    // active, so the active cluster keeps the previous generation until the new one is complete.
    image->start.serial++;
    *cluster = 1 - active;
    // An active cluster that cannot be read leaves the other with the only
    // good generation (the one just loaded): the save goes to the
    // unreadable one, so that a cut during it still leaves that generation.
    sysconf_image current;
    if (flash_cluster_read(flash, active, &current) == CLUSTER_UNREADABLE) *cluster = active;
  } else if (mode == SYSCONF_MODE_ACTIVE) {
    *cluster = active;
    // The active cluster is rewritten in place: the backup first receives
    // the generation being replaced, so that a cut leaves it in one cluster.
    sysconf_image current;
    if (flash_cluster_read(flash, active, &current) != CLUSTER_UNREADABLE) {
      // The copy takes the backup's serial, so writing it does not change which cluster counts as
      // active.
      current.start.serial = serials[1 - active];
      if (!flash_cluster_write(flash, 1 - active, current, true)) {
        *cluster = 1 - active;
        // When the backup copy fails, the active cluster is not touched, and *cluster names the
        // cluster that failed.
        return FLASH_ERR_CLUSTER;
      }
    }
  } else {
    *cluster = serial_at_least(serials[0], serials[1]) ? 1 : 0;
  }
  return flash_cluster_write(flash, *cluster, *image, true) ? 0 : FLASH_ERR_CLUSTER;
}
