/*
 * Checks a UBI firmware image and exposes its "kernel" and "rootfs" volumes. ubi_read finds the
 * eraseblock size and walks every eraseblock, checking its erase-counter and volume identifier
 * headers. It merges the volume table from the layout volume's blocks and groups the other blocks
 * by volume id and logical number, keeping the highest sequence number for each. The two volumes
 * come out as spans that point into the caller's buffer, so that buffer must outlive them. The
 * handler functions copy the kernel volume into one buffer and judge it as a legacy image or as a
 * FIT tree whose info data holds the rootfs SHA-1.
 */
#include "ubi.h"

#include <libfdt.h>
#include <zlib.h>

#include <cstring>
#include <map>

#include "byte-reader.h"
#include "digest.h"
#include "fit.h"
#include "legacy.h"
#include "update-log.h"

namespace {

constexpr uint32_t EC_MAGIC = 0x55424923, VID_MAGIC = 0x55424921;
constexpr size_t HEADER_SIZE = 64, CRC_AT = 60;
constexpr size_t RECORD_SIZE = 172, RECORD_CRC_AT = 168, RECORD_NAME_SIZE = 128;
constexpr size_t MAX_RECORDS = 128;
constexpr uint8_t VOLUME_STATIC = 2;

// One eraseblock's share of a volume; sqnum picks the newer copy when two blocks claim the same
// logical number, and used is the block count that a static volume's identifier header states.
struct ubi_block {
  uint64_t sqnum;
  ubi_span span;
  uint8_t type;
  uint32_t used;  // a static volume's block count
};
using volume_blocks = std::map<uint32_t, ubi_block>;  // by logical number

// A volume of the volume table.
struct ubi_record {
  uint32_t id;
  uint32_t reserved;  // eraseblocks
  // Two records for one name match only when both the id and the reserved count agree; the name
  // itself is the map key.
  bool operator!=(const ubi_record &other) const { return id != other.id || reserved != other.reserved; }
};
using volume_table = std::map<std::string, ubi_record>;  // by name

// The fields of an erase-counter header.
struct ec_header {
  uint32_t magic = 0;
  uint8_t version = 0;
  uint32_t vid_at = 0, data_at = 0;
};

// The fields of a volume identifier header.
struct vid_header {
  uint32_t magic = 0;
  uint8_t version = 0, type = 0;
  uint32_t volume = 0, lnum = 0, data_size = 0, used = 0, pad = 0, data_crc = 0;
  uint64_t sqnum = 0;
};

// A CRC-32 stored big-endian at `crc_at` over the bytes before it.
bool crc_ok(const byte_reader &bytes, size_t crc_at) {
  byte_reader field = {};
  uint32_t stored = 0;
  // The 4-byte CRC field must lie inside `bytes`, and the sum covers bytes.data[0, crc_at), so a
  // sub-reader such as one table record is checked from its own start.
  return reader_sub(&bytes, crc_at, 4, &field) && reader_get_be32(&field, &stored) &&
         ubi_crc32(bytes.data, crc_at) == stored;
}

// Reads only the fields used: magic at 0 and version at 4, then skips 11 bytes (the rest of the
// version word and the 64-bit erase counter) to reach the identifier-header offset at 16 and the
// data offset at 20.
bool read_ec(const byte_reader &peb, ec_header *out) {
  byte_reader r = {};
  return reader_sub(&peb, 0, HEADER_SIZE, &r) && reader_get_be32(&r, &out->magic) &&
         reader_get_u8(&r, &out->version) && reader_skip(&r, 11) && reader_get_be32(&r, &out->vid_at) &&
         reader_get_be32(&r, &out->data_at);
}

// The reader is copied, so `header` stays at its start; offsets reached are magic 0, version 4,
// type 5, skip to volume 8, lnum 12, skip to data size 20, used 24, pad 28, data CRC 32, skip to
// sqnum 40.
bool read_vid(const byte_reader &header, vid_header *out) {
  byte_reader r = header;
  return reader_get_be32(&r, &out->magic) && reader_get_u8(&r, &out->version) && reader_get_u8(&r, &out->type) &&
         reader_skip(&r, 2) && reader_get_be32(&r, &out->volume) && reader_get_be32(&r, &out->lnum) &&
         reader_skip(&r, 4) && reader_get_be32(&r, &out->data_size) && reader_get_be32(&r, &out->used) &&
         reader_get_be32(&r, &out->pad) && reader_get_be32(&r, &out->data_crc) && reader_skip(&r, 4) &&
         reader_get_be64(&r, &out->sqnum);
}

// An empty reader counts as erased.
bool all_erased(const byte_reader &bytes) {
  for (size_t i = 0; i < bytes.len; i++)
    if (bytes.data[i] != 0xFF) return false;
  return true;
}

// The eraseblock size: the distance from the first erase-counter header to
// the next magic on a 4-byte step.
size_t find_peb_size(const byte_reader &image) {
  size_t length = image.len;
  byte_reader r = image;
  uint32_t word = 0;
  // The first word is the image's own first magic, so the search starts at offset 4; the offset of
  // the next match is taken as the block size.
  reader_skip(&r, 4);
  for (size_t at = 4; reader_get_be32(&r, &word); at += 4) {
    if (word != EC_MAGIC) continue;
    update_debug("found ec at %u\n", unsigned(at));
    // The size must divide the image length and hold two 64-byte headers plus one 172-byte record
    // (300 bytes); e.g. a 4194304-byte image with the next magic at 131072 gives 32 blocks of
    // 131072 bytes.
    if (length % at != 0 || at < 2 * HEADER_SIZE + RECORD_SIZE) {
      update_error("invalid range: %d - %d\n", int(at), int(length));
      return 0;
    }
    return at;
  }
  update_error("unknown peb size\n");
  return 0;
}

// The erase-counter header of a block: the reader of its volume identifier
// header (`vid`) and the offset of its data.
bool check_ec(const byte_reader &peb, byte_reader *vid, size_t *data_at) {
  ec_header ec;
  if (!read_ec(peb, &ec) || ec.magic != EC_MAGIC) {
    update_error("invalid ec magic: %u\n", ec.magic);
    return false;
  }
  if (ec.version != 1) {
    update_error("incompatible version: %u\n", ec.version);
    return false;
  }
  if (!crc_ok(peb, CRC_AT)) {
    update_error("crc mismatch\n");
    return false;
  }
  *data_at = ec.data_at;
  // The identifier header must start past the erase-counter header and fit whole, and the data
  // must start after it; e.g. vid_at 64 with data_at 128 passes, data_at 100 fails; data_at <
  // peb.len keeps peb.len - data_at above zero for block_span.
  if (ec.vid_at < HEADER_SIZE || !reader_sub(&peb, ec.vid_at, HEADER_SIZE, vid) ||
      ec.data_at < ec.vid_at + HEADER_SIZE || ec.data_at >= peb.len) {
    update_error("invalid range: %d - %d\n", int(ec.vid_at), int(ec.data_at));
    return false;
  }
  return true;
}

bool check_vid(const byte_reader &header, vid_header *vid) {
  if (!read_vid(header, vid) || vid->magic != VID_MAGIC) {
    update_error("invalid vid magic: %u\n", vid->magic);
    return false;
  }
  if (vid->version != 1) {
    update_error("incompatible version: %u\n", vid->version);
    return false;
  }
  // The CRC runs over the 64-byte reader that check_ec cut at vid_at.
  if (!crc_ok(header, CRC_AT)) {
    update_error("crc mismatch\n");
    return false;
  }
  return true;
}

// The data of one block: the data area less the padding; a static volume's
// block holds `data size` bytes under their CRC.
bool block_span(const byte_reader &peb, size_t data_at, const vid_header &vid, ubi_span *out) {
  byte_reader area = {};
  // Testing pad first stops peb.len - data_at - pad from wrapping below zero; e.g. a 131072-byte
  // block with data at 4096 and pad 0 gives a 126976-byte area.
  if (vid.pad > peb.len - data_at || !reader_sub(&peb, data_at, peb.len - data_at - vid.pad, &area)) {
    update_error("invalid range: %d - %d\n", int(data_at), int(vid.pad));
    return false;
  }
  // A static volume's span shrinks to data_size bytes, which must match data_crc; a dynamic volume
  // keeps the whole area with no data CRC.
  if (vid.type == VOLUME_STATIC) {
    byte_reader used = {};
    if (!reader_sub(&area, 0, vid.data_size, &used) || ubi_crc32(used.data, used.len) != vid.data_crc) {
      update_error("crc mismatch\n");
      return false;
    }
    area = used;
  }
  *out = {area.data, area.len};
  return true;
}

// The volume table in one block of the layout volume: every record's CRC.
bool read_table(const ubi_span &block, volume_table *ids) {
  // Records past the 128th and a trailing partial record are ignored; e.g. a 126976-byte area
  // holds 738 whole records, capped at 128. An area shorter than one record gives count 0, and the
  // table is rejected at the end.
  size_t count = std::min(MAX_RECORDS, block.length / RECORD_SIZE);
  byte_reader table = reader_of(block.data, block.length);
  for (size_t i = 0; i < count; i++) {
    byte_reader record = {};
    if (!reader_get_reader(&table, RECORD_SIZE, &record) || !crc_ok(record, RECORD_CRC_AT)) {
      update_error("record crc mismatch\n");
      return false;
    }
    // The record's index becomes the volume id.
    ubi_record volume = {uint32_t(i), 0};
    uint16_t name_length = 0;
    const uint8_t *name_bytes = nullptr;
    byte_reader fields = record;
    // Reserved blocks come from 0, a 10-byte skip reaches the name length at 14, and the name
    // occupies 16 to 144; a length of 128 or more is rejected.
    if (!reader_get_be32(&fields, &volume.reserved) || !reader_skip(&fields, 10) ||
        !reader_get_be16(&fields, &name_length) || !reader_get_bytes(&fields, RECORD_NAME_SIZE, &name_bytes) ||
        name_length >= RECORD_NAME_SIZE) {
      update_error("invalid record\n");
      return false;
    }
    if (volume.reserved == 0) continue;  // an unused id
    std::string name(reinterpret_cast<const char *>(name_bytes), name_length);
    // Each layout block carries a copy of the table, so a name seen before must come with the same
    // id and reserved count, or the image is rejected.
    auto [at, fresh] = ids->emplace(name, volume);
    if (!fresh && at->second != volume) {
      update_error("invalid record\n");
      return false;
    }
  }
  return count > 0;
}

// The blocks of a volume, logical numbers 0 to n-1 without a gap; a static
// volume has as many as each of its blocks counts.
bool volume_spans(const volume_blocks &blocks, std::vector<ubi_span> *out) {
  // The map iterates in ascending logical number, so a gap breaks the count; e.g. numbers 0, 1, 3:
  // at 3 the expected number is 2, so false.
  uint32_t expected = 0;
  for (const auto &[lnum, block] : blocks) {
    if (lnum != expected++) return false;
    // Each block of a static volume states the volume's total block count, which must equal the
    // number of blocks found.
    if (block.type == VOLUME_STATIC && block.used != blocks.size()) return false;
    out->push_back(block.span);
  }
  return true;
}

bool find_volume(const volume_table &ids, const std::map<uint32_t, volume_blocks> &volumes,
                 const char *name, std::vector<ubi_span> *out) {
  auto id = ids.find(name);
  if (id == ids.end()) {
    update_error("unknown %s volume id\n", name);
    return false;
  }
  auto blocks = volumes.find(id->second.id);
  if (blocks == volumes.end() || blocks->second.empty()) {
    update_error("unknown %s volume size\n", name);
    return false;
  }
  // A volume may not hold more blocks than its record reserves; out may already hold some spans
  // when volume_spans fails.
  if (blocks->second.size() > id->second.reserved || !volume_spans(blocks->second, out)) {
    update_error("invalid ubi layout\n");
    return false;
  }
  return true;
}

// SHA-1 of the first `length` bytes of a volume, one block at a time.
bool volume_sha1(const std::vector<ubi_span> &blocks, size_t length, uint8_t *out) {
  sha1_stream *stream = sha1_begin();
  if (!stream) return false;
  for (const ubi_span &block : blocks) {
    // Each block adds at most what is left of `length`; once it reaches 0, later blocks add
    // nothing.
    size_t piece = std::min(length, block.length);
    if (!sha1_update(stream, block.data, piece)) {
      sha1_free(stream);
      return false;
    }
    length -= piece;
  }
  if (length != 0) {  // the volume is shorter than the length asked for
    sha1_free(stream);
    return false;
  }
  return sha1_finish(stream, out);
}

// Counts data bytes only, without headers or padding.
size_t volume_length(const std::vector<ubi_span> &blocks) {
  size_t total = 0;
  for (const ubi_span &block : blocks) total += block.length;
  return total;
}

// The squashfs bytes-used count when the volume holds a squashfs, else the
// whole volume.
size_t rootfs_hashed_length(const std::vector<ubi_span> &blocks) {
  size_t total = volume_length(blocks);
  // front() needs a non-empty list; find_volume rejects a volume without blocks before ubi_read
  // returns, and the squashfs is looked for only in the first block.
  const ubi_span &first = blocks.front();
  uint64_t used = 0;
  // E.g. a used count of 1200 over a 1000-byte volume gives 1001, so volume_sha1 is left with 1
  // byte and fails.
  if (!fit_has_squashfs(first.data, first.length, 0) || !fit_squashfs_used(first.data, first.length, &used))
    return total;
  return used <= total ? size_t(used) : total + 1;  // past the end: the hash fails
}

// "<node>/data" checked against "<node>/hash@2/value" (SHA-1).
const uint8_t *fit_node_data(const uint8_t *tree, const char *node, int *length, const char *mismatch) {
  // A negative path offset flows into `hash`, so a missing node leaves both data and value null;
  // any missing piece or a hash mismatch logs `mismatch` and returns null.
  int offset = fdt_path_offset(tree, node);
  const uint8_t *data = offset < 0 ? nullptr : static_cast<const uint8_t *>(fdt_getprop(tree, offset, "data", length));
  int hash = offset < 0 ? offset : fdt_subnode_offset(tree, offset, "hash@2");
  int value_length = 0;
  const void *value = hash < 0 ? nullptr : fdt_getprop(tree, hash, "value", &value_length);
  if (!data || !value || !fit_hash_matches("sha1", data, size_t(*length), value, value_length)) {
    update_error("%s", mismatch);
    return nullptr;
  }
  return data;
}

bool kernel_tree(const std::vector<uint8_t> &kernel) {
  size_t total = 0;
  // Three checks in order, each logging its own reason: FDT header, FIT tree, then a non-empty
  // strings section.
  if (!fit_has_header(kernel.data(), kernel.size(), &total)) {
    update_error("no fdt header\n");
    return false;
  }
  if (!fit_is_tree(kernel.data(), kernel.size())) {
    update_error("invalid fit header\n");
    return false;
  }
  if (fdt_size_dt_strings(kernel.data()) == 0) {
    update_error("no fdt strings section\n");
    return false;
  }
  return true;
}

// The info data of a FIT kernel volume, its hashes checked.
bool kernel_info(const std::vector<uint8_t> &kernel, fit_info *info) {
  if (!kernel_tree(kernel)) return false;
  int kernel_length = 0, length = 0;
  // The kernel node's data is only hash-checked here; only the info data is parsed.
  if (!fit_node_data(kernel.data(), "/kernel@1", &kernel_length, "fit kernel sha1 mismatch\n")) return false;
  const uint8_t *data = fit_node_data(kernel.data(), "/info@1", &length, "fit info sha1 mismatch\n");
  if (!data) return false;
  if (!fit_info_read(data, size_t(length), info)) {
    update_error("invalid info magic: %u\n", info->magic);
    return false;
  }
  return true;
}

bool verify_fit_kernel(const ubi_image &image, const std::vector<uint8_t> &kernel) {
  fit_info info;
  if (!kernel_info(kernel, &info)) return false;
  uint8_t digest[DIGEST_MAX];
  // The rootfs hash covers rootfs_hashed_length bytes, and the first 20 bytes, the SHA-1 length,
  // are compared.
  if (!volume_sha1(image.rootfs, rootfs_hashed_length(image.rootfs), digest) ||
      std::memcmp(digest, info.sha1, 20) != 0) {
    update_error("rootfs sha1 mismatch\n");
    return false;
  }
  return true;
}

bool verify_legacy_kernel(const std::vector<uint8_t> &kernel) {
  // Any result other than valid or data-corrupt is reported as a header CRC mismatch.
  switch (legacy_check(kernel.data(), kernel.size())) {
    case LEGACY_VALID: return true;
    case LEGACY_DATA_CORRUPT: update_error("legacy kernel crc mismatch\n"); return false;
    default: update_error("legacy header crc mismatch\n"); return false;
  }
}

bool read_kernel(const image_file &file, ubi_image *image, std::vector<uint8_t> *kernel) {
  // The kernel blocks lie in separate eraseblocks with headers between them, so they are copied
  // into one buffer for the tree and legacy parsers.
  if (!ubi_read(file.data, file.length, image)) return false;
  *kernel = ubi_volume_bytes(image->kernel);
  return true;
}

int ubi_subformat(const image_file &file) {
  ubi_image image;
  std::vector<uint8_t> kernel;
  if (!read_kernel(file, &image, &kernel)) return SUBFORMAT_INVALID;
  // A FIT tree is tried before the legacy magic; a kernel that is neither is invalid.
  if (fit_is_tree(kernel.data(), kernel.size())) return SUBFORMAT_FIT;
  if (legacy_has_magic(kernel.data(), kernel.size())) return SUBFORMAT_LEGACY;
  return SUBFORMAT_INVALID;
}

int ubi_verify(const image_file &file) {
  ubi_image image;
  std::vector<uint8_t> kernel;
  if (!read_kernel(file, &image, &kernel)) return -1;
  // Here the legacy magic decides first; any kernel without it takes the FIT path, which fails
  // when no tree is found.
  bool valid = legacy_has_magic(kernel.data(), kernel.size()) ? verify_legacy_kernel(kernel)
                                                              : verify_fit_kernel(image, kernel);
  return valid ? 0 : -1;
}

// Reported as multi without reading the file.
int ubi_type(const image_file &) { return IMAGE_TYPE_MULTI; }

// The whole file is the data for any index; the index is not used.
bool ubi_data(const image_file &file, int, image_data *out) {
  out->data = file.data;
  out->length = file.length;
  return true;
}

bool ubi_revision(const image_file &file, std::string *out) {
  ubi_image image;
  std::vector<uint8_t> kernel;
  if (!read_kernel(file, &image, &kernel)) return false;
  // A legacy kernel's revision comes from the legacy handler run on the kernel bytes alone.
  if (legacy_has_magic(kernel.data(), kernel.size())) {
    image_file legacy = {kernel.data(), kernel.size()};
    return LEGACY_HANDLER.revision(legacy, out);
  }
  fit_info info;
  if (!kernel_info(kernel, &info)) return false;
  *out = update_revision_text(info.revision, info.revision_length);
  return true;
}

}  // namespace

uint32_t ubi_crc32(const uint8_t *data, size_t length) {
  // zlib's crc32 seeds with 0xFFFFFFFF when given 0 and inverts its result; the extra inversion
  // undoes that final step to give the UBI value.
  return ~uint32_t(crc32(0, data, uInt(length)));
}

bool ubi_read(const uint8_t *data, size_t length, ubi_image *out) {
  byte_reader image = reader_of(data, length);
  // An image shorter than one header is not searched and fails.
  size_t peb_size = length >= HEADER_SIZE ? find_peb_size(image) : 0;
  if (peb_size == 0) return false;
  std::map<uint32_t, volume_blocks> volumes;
  volume_table ids;
  bool have_table = false;
  byte_reader peb = {}, header = {};
  // find_peb_size made the length a multiple of peb_size, so every block read is whole; `at` feeds
  // only the debug line.
  for (size_t at = 0; reader_get_reader(&image, peb_size, &peb); at += peb_size) {
    size_t data_at = 0;
    // One bad erase-counter or identifier header fails the whole image.
    if (!check_ec(peb, &header, &data_at)) return false;
    // A block whose identifier header is all 0xFF is passed over once its erase-counter header has
    // been checked.
    if (all_erased(header)) continue;
    vid_header vid;
    ubi_span span;
    if (!check_vid(header, &vid) || !block_span(peb, data_at, vid, &span)) return false;
    // Layout blocks feed only the volume table and are never stored as volume blocks.
    if (vid.volume == UBI_LAYOUT_VOLUME_ID) {
      update_debug("skipping not a vol-start at %u\n", unsigned(at));
      if (!read_table(span, &ids)) return false;
      have_table = true;
      continue;
    }
    ubi_block block = {vid.sqnum, span, vid.type, vid.used};
    // volumes[] creates an empty map for a new id; on a duplicate logical number the larger
    // sequence number wins, and an equal one keeps the first block seen.
    auto [slot, fresh] = volumes[vid.volume].emplace(vid.lnum, block);
    if (!fresh && block.sqnum > slot->second.sqnum) slot->second = block;
  }
  // At least one layout block is required; only the two firmware volumes are then looked up, and
  // other volumes' blocks go unused.
  if (!have_table) {
    update_error("invalid ubi layout\n");
    return false;
  }
  // peb_size is set even when a lookup below fails, and out->kernel may then already hold spans.
  out->peb_size = peb_size;
  return find_volume(ids, volumes, "kernel", &out->kernel) && find_volume(ids, volumes, "rootfs", &out->rootfs);
}

std::vector<uint8_t> ubi_volume_bytes(const std::vector<ubi_span> &blocks) {
  std::vector<uint8_t> bytes;
  // Reserving the summed length once keeps the insertions from reallocating.
  bytes.reserve(volume_length(blocks));
  for (const ubi_span &block : blocks) bytes.insert(bytes.end(), block.data, block.data + block.length);
  return bytes;
}

const format_handler UBI_HANDLER = {FORMAT_UBI, ubi_subformat, ubi_verify, ubi_type, ubi_data, ubi_revision};
