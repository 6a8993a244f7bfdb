/*
 * Implements the FIT and fit-squashfs format handlers on top of libfdt. fit_verify_tree checks the
 * header and version, runs a full structural check and requires the root's description and
 * timestamp. It then checks each /images sub-image's data against every one of its hash* children
 * through fit_hash_matches and digest_compute. After that, a plain FIT may carry only uniform 0x00
 * or 0xFF padding after its tree. A fit-squashfs file must instead have a squashfs superblock at
 * the tree's total size, and the first bytes-used bytes of that squashfs must have the SHA-1
 * stored in the info sub-image. Returned data and info pointers point into the file's bytes.
 */
#include "fit.h"

#include <libfdt.h>

#include <cstring>

#include "byte-reader.h"
#include "digest.h"
#include "update-log.h"

namespace {

const char IMAGES[] = "/images";
const char *const COMPRESSIONS[] = {"none", "gzip", "bzip2", "lzma", "lzo"};

const void *prop(const uint8_t *tree, int node, const char *name, int *length) {
  return fdt_getprop(tree, node, name, length);
}

bool root_complete(const uint8_t *tree) {
  // Node offset 0 is the root of the tree.
  for (const char *name : {"description", "timestamp"}) {
    if (!prop(tree, 0, name, nullptr)) {
      update_error("no prop: '%s'\n", name);
      return false;
    }
  }
  if (fdt_path_offset(tree, IMAGES) < 0) {
    update_error("no prop: '%s'\n", IMAGES);
    return false;
  }
  return true;
}

// Every "hash*" child of a sub-image node must hold the digest of `data`.
bool hashes_match(const uint8_t *tree, int node, const uint8_t *data, size_t length) {
  int hash;
  fdt_for_each_subnode(hash, tree, node) {
    const char *name = fdt_get_name(tree, hash, nullptr);
    // Only children whose names begin with "hash" are checked, such as "hash-1"; others, such as
    // "signature-1", are skipped.
    if (!name || std::strncmp(name, "hash", 4) != 0) continue;
    int algo_length = 0, value_length = 0;
    const char *algo = static_cast<const char *>(prop(tree, hash, "algo", &algo_length));
    const void *value = prop(tree, hash, "value", &value_length);
    // The algo text must hold a NUL within its property length so that the name comparison in
    // digest_algo_from_name stays inside the property.
    bool ok = algo && algo_length > 0 && strnlen(algo, size_t(algo_length)) < size_t(algo_length) &&
              value && fit_hash_matches(algo, data, length, value, value_length);
    if (!ok) {
      update_error("'%s' hash '%s' invalid\n", fdt_get_name(tree, node, nullptr), name);
      return false;
    }
  }
  // After a complete walk, hash holds -FDT_ERR_NOTFOUND, and any other value means the walk hit a
  // damaged tree; a sub-image with no hash children passes.
  return hash == -FDT_ERR_NOTFOUND;
}

bool subimages_valid(const uint8_t *tree) {
  int images = fdt_path_offset(tree, IMAGES), node;
  fdt_for_each_subnode(node, tree, images) {
    const char *name = fdt_get_name(tree, node, nullptr);
    int length = 0;
    // A zero-length data property still counts as present, and its hashes are then taken over 0
    // bytes.
    const uint8_t *data = static_cast<const uint8_t *>(prop(tree, node, "data", &length));
    if (!data) {
      update_error("no data for '%s' data/size\n", name ? name : "?");
      return false;
    }
    if (!hashes_match(tree, node, data, size_t(length))) return false;
  }
  // The same end-of-walk test as in hashes_match; a missing /images has already failed
  // root_complete before this runs.
  if (node != -FDT_ERR_NOTFOUND) {
    update_error("corrupted image '%s' tree\n", IMAGES);
    return false;
  }
  return true;
}

int fit_subformat(const image_file &) { return SUBFORMAT_RAW; }
int fit_type(const image_file &) { return IMAGE_TYPE_MULTI; }

// Bytes after a plain FIT's tree may only be padding: anything else is a
// damaged fit-squashfs file (its tree size or squashfs magic), whose root
// file system would otherwise be dropped without a word.
int fit_verify(const image_file &file) {
  if (fit_verify_tree(file.data, file.length) != 0) return -1;
  // fit_verify_tree has succeeded, so total is at most the file length.
  size_t total = fdt_totalsize(file.data);
  // The first byte after the tree sets the fill, which must be 0x00 or 0xFF and must match every
  // later byte. A 1000-byte tree in a 1024-byte file passes with 24 bytes of 0xFF, but fails at
  // offset 1000 when those bytes begin with "hsqs".
  uint8_t fill = total < file.length ? file.data[total] : 0;
  for (size_t i = total; i < file.length; i++) {
    if ((fill != 0x00 && fill != 0xFF) || file.data[i] != fill) {
      update_error("unexpected data after the image tree at %zu\n", i);
      update_error("corrupted image file\n");
      return -1;
    }
  }
  return 0;
}

bool fit_data(const image_file &file, int type, image_data *out) {
  // Only the kernel and filesystem types have a sub-image here, named "kernel" and "rootfs"; any
  // other type gives false.
  const char *name = type == IMAGE_TYPE_KERNEL ? "kernel" : type == IMAGE_TYPE_FILESYSTEM ? "rootfs" : nullptr;
  return name && fit_is_tree(file.data, file.length) && fit_subimage(file.data, name, out);
}

bool fit_revision(const image_file &file, std::string *out) {
  if (!fit_is_tree(file.data, file.length)) return false;
  int length = 0;
  // The revision is the root's description, and update_revision_text stops at its terminating NUL.
  const void *text = prop(file.data, 0, "description", &length);
  if (!text || length <= 0) return false;
  *out = update_revision_text(static_cast<const uint8_t *>(text), size_t(length));
  return true;
}

// The "info" sub-image of a fit-squashfs file, checked for size and magic.
bool squashfs_info(const image_file &file, fit_info *info) {
  if (!fit_is_tree(file.data, file.length)) return false;
  int images = fdt_path_offset(file.data, IMAGES);
  // A missing /images leaves its negative error in node, so the single check below covers both
  // cases.
  int node = images < 0 ? images : fdt_subnode_offset(file.data, images, "info");
  if (node < 0) {
    update_error("no such FIT sub-image: 'info'\n");
    return false;
  }
  int length = 0;
  const uint8_t *data = static_cast<const uint8_t *>(prop(file.data, node, "data", &length));
  if (!data) {
    update_error("FIT sub-image has no data\n");
    return false;
  }
  if (!fit_info_read(data, size_t(length), info)) {
    update_error("info sub-image is invalid\n");
    return false;
  }
  return true;
}

int squashfs_verify(const image_file &file) {
  fit_info info;
  if (fit_verify_tree(file.data, file.length) != 0) {
    update_error("FIT part of the image is invalid\n");
    return -1;
  }
  if (!squashfs_info(file, &info)) return -1;
  // The squashfs starts right after the tree, whose total size fit_verify_tree has already bounded
  // by the file length.
  size_t offset = fdt_totalsize(file.data);
  if (!fit_has_squashfs(file.data, file.length, offset)) {
    update_error("no squashfs part of the image\n");
    return -1;
  }
  uint64_t used = 0;
  uint8_t digest[DIGEST_MAX];
  // Only the squashfs's bytes-used count is hashed, so padding after the file system leaves the
  // SHA-1 unchanged; a count past the end of the file fails before hashing.
  if (!fit_squashfs_used(file.data + offset, file.length - offset, &used) || used > file.length - offset ||
      !digest_compute(DIGEST_SHA1, file.data + offset, size_t(used), digest) ||
      std::memcmp(digest, info.sha1, 20) != 0) {
    update_error("squashfs sha1 mismatch\n");
    return -1;
  }
  return 0;
}

bool squashfs_data(const image_file &file, int, image_data *out) {
  // The whole file, tree and squashfs together, is the data to write.
  out->data = file.data;
  out->length = file.length;
  return true;
}

bool squashfs_revision(const image_file &file, std::string *out) {
  fit_info info;
  if (!squashfs_info(file, &info)) return false;
  *out = update_revision_text(info.revision, info.revision_length);
  return true;
}

}  // namespace

// Trees older than version 16 name their nodes by full path; libfdt's full
// check follows a null name on some of them, and mkimage writes version 17.
bool fit_has_header(const uint8_t *data, size_t length, size_t *total) {
  // The header check reads only header fields, so the tree may still extend past `length`;
  // fit_is_tree and fit_verify_tree check that separately.
  if (length < sizeof(fdt_header) || fdt_check_header(data) != 0 || fdt_version(data) < 16) return false;
  *total = fdt_totalsize(data);
  return true;
}

bool fit_is_tree(const uint8_t *data, size_t length) {
  size_t total = 0;
  // fdt_check_full gets total, which is known to fit within `length` at that point.
  return fit_has_header(data, length, &total) && total <= length && fdt_check_full(data, total) == 0;
}

bool fit_has_squashfs(const uint8_t *data, size_t length, size_t offset) {
  byte_reader file = reader_of(data, length), superblock = {};
  const uint8_t *magic = nullptr;
  // The whole 96-byte superblock must fit, not only its 4-byte magic.
  return reader_sub(&file, offset, SQUASHFS_SUPERBLOCK, &superblock) && reader_get_bytes(&superblock, 4, &magic) &&
         std::memcmp(magic, "hsqs", 4) == 0;
}

bool fit_squashfs_used(const uint8_t *superblock, size_t length, uint64_t *used) {
  byte_reader r = reader_of(superblock, length);
  return reader_skip(&r, SQUASHFS_BYTES_USED_AT) && reader_get_le64(&r, used);
}

bool fit_info_read(const uint8_t *data, size_t length, fit_info *out) {
  byte_reader r = reader_of(data, length), revision = {}, sha1 = {};
  // Setting magic even on failure keeps `out->magic` defined on every return.
  if (!reader_get_be32(&r, &out->magic)) out->magic = 0;
  // For a 200-byte info, the revision covers bytes 4 to 199 (196 bytes) and so also spans the
  // SHA-1 at bytes 132 to 151; INFO_MIN_SIZE of 152 guarantees the SHA-1 fits.
  if (length < INFO_MIN_SIZE || out->magic != INFO_MAGIC ||
      !reader_sub(&r, INFO_REVISION_AT, length - INFO_REVISION_AT, &revision) ||
      !reader_sub(&r, INFO_SHA1_AT, 20, &sha1))
    return false;
  out->revision = revision.data;
  out->revision_length = revision.len;
  out->sha1 = sha1.data;
  return true;
}

bool fit_hash_matches(const char *algo, const uint8_t *data, size_t length, const void *value,
                      int value_length) {
  int kind = digest_algo_from_name(algo);
  if (kind < 0) {
    update_error("unknown algo: '%s'\n", algo);
    return false;
  }
  uint8_t digest[DIGEST_MAX];
  if (!digest_compute(kind, data, length, digest)) {
    update_error("failed to calc hash\n");
    return false;
  }
  // The stored length is compared first, so a value property that is too short or too long fails
  // instead of being read past or partly matched.
  if (size_t(value_length) != digest_size(kind) || std::memcmp(digest, value, digest_size(kind)) != 0) {
    update_error("hash mismatch\n");
    return false;
  }
  return true;
}

int fit_verify_tree(const uint8_t *data, size_t length) {
  size_t total = 0;
  bool valid = false;
  // Each failure logs its own reason and then the shared "corrupted image file" line below.
  if (!fit_has_header(data, length, &total) || total > length) {
    update_error("image is too small\n");
  } else if (fdt_check_full(data, total) != 0) {
    update_error("corrupted image '%s' tree\n", "/");
  } else if (!root_complete(data)) {
    update_error("unknown image format\n");
  } else {
    valid = subimages_valid(data);
  }
  if (valid) return 0;
  update_error("corrupted image file\n");
  return -1;
}

bool fit_subimage(const uint8_t *tree, const char *name, image_data *out) {
  int images = fdt_path_offset(tree, IMAGES);
  int node = images < 0 ? images : fdt_subnode_offset(tree, images, name);
  if (node < 0) return false;
  int length = 0;
  const void *data = prop(tree, node, "data", &length);
  if (!data) return false;
  int compression = COMPRESSION_NONE, text_length = 0;
  const char *text = static_cast<const char *>(prop(tree, node, "compression", &text_length));
  if (text) {
    compression = -1;
    // Compression codes are indices into COMPRESSIONS, so "lzma" gives 3. The NUL check keeps
    // strcmp inside the property. A compression property that matches nothing is an error, while a
    // missing one means none.
    for (int i = 0; i < 5 && text_length > 0; i++)
      if (strnlen(text, size_t(text_length)) < size_t(text_length) && std::strcmp(text, COMPRESSIONS[i]) == 0)
        compression = i;
    if (compression < 0) {
      update_error("unknown comp: '%.*s'\n", text_length, text);
      return false;
    }
  }
  // These point into the tree, so they stay valid only as long as the file's bytes do.
  out->data = static_cast<const uint8_t *>(data);
  out->length = size_t(length);
  out->compression = compression;
  return true;
}

const format_handler FIT_HANDLER = {FORMAT_FIT, fit_subformat, fit_verify, fit_type, fit_data, fit_revision};
const format_handler FIT_SQUASHFS_HANDLER = {FORMAT_FIT_SQUASHFS, fit_subformat, squashfs_verify,
                                             fit_type,            squashfs_data, squashfs_revision};
