#include "tar.h"

#include <cstring>
#include <string_view>

#include "byte-reader.h"
#include "digest.h"
#include "fit.h"
#include "legacy.h"
#include "update-log.h"

namespace {

constexpr size_t BLOCK = TAR_BLOCK, NAME_SIZE = 100, SIZE_AT = 124, SIZE_SIZE = 12;
constexpr size_t CHKSUM_AT = 148, CHKSUM_SIZE = 8, MAGIC_AT = 257;
const char KERNEL[] = "kernel", ROOT[] = "root", CONTROL[] = "CONTROL";
const char BOARD_KEY[] = "BOARD=", HASH_KEY[] = "ROOTFS_SHA256=";

// The octal text of `size` bytes at `at` of a header: leading blanks,
// digits, then only NULs and blanks. False for anything else, or no digit,
// or a value past `limit`.
bool octal_field(const byte_reader &header, size_t at, size_t size, uint64_t limit, uint64_t *out) {
  byte_reader r = {};
  if (!reader_sub(&header, at, size, &r)) return false;
  const uint8_t *field = r.data;
  size_t i = 0;
  while (i < size && field[i] == ' ') i++;
  uint64_t value = 0;
  size_t digits = 0;
  for (; i < size && field[i] >= '0' && field[i] <= '7'; i++, digits++) {
    value = value * 8 + uint64_t(field[i] - '0');
    if (value > limit) return false;
  }
  for (; i < size; i++)
    if (field[i] != '\0' && field[i] != ' ') return false;
  *out = value;
  return digits > 0;
}

bool checksum_matches(const byte_reader &header) {
  uint64_t stored = 0;
  if (!octal_field(header, CHKSUM_AT, CHKSUM_SIZE, 8 * 255 * BLOCK, &stored)) return false;
  uint64_t sum = 0;
  for (size_t i = 0; i < header.len; i++)
    sum += i >= CHKSUM_AT && i < CHKSUM_AT + CHKSUM_SIZE ? ' ' : header.data[i];
  return sum == stored;
}


std::string_view text_of(const tar_entry &entry) {
  return std::string_view(reinterpret_cast<const char *>(entry.data), entry.length);
}

bool find_entry(const image_file &file, const char *part, tar_entry *out) {
  return tar_find(file.data, file.length, part, out) == TAR_FOUND;
}

int tar_subformat(const image_file &file) {
  tar_entry kernel;
  if (!find_entry(file, KERNEL, &kernel)) return SUBFORMAT_INVALID;
  if (legacy_has_magic(kernel.data, kernel.length)) return SUBFORMAT_LEGACY;
  if (fit_is_tree(kernel.data, kernel.length)) return SUBFORMAT_FIT;
  return SUBFORMAT_INVALID;
}

bool kernel_valid(const image_file &file) {
  tar_entry kernel;
  if (!find_entry(file, KERNEL, &kernel)) return false;
  if (legacy_has_magic(kernel.data, kernel.length))
    return legacy_check(kernel.data, kernel.length) == LEGACY_VALID;
  return fit_is_tree(kernel.data, kernel.length) && fit_verify_tree(kernel.data, kernel.length) == 0;
}

bool rootfs_valid(const image_file &file) {
  tar_entry control, root;
  if (!find_entry(file, CONTROL, &control)) {
    update_error("no hash in tar control\n");
    return false;
  }
  std::string_view text = text_of(control);
  size_t at = text.find(HASH_KEY);
  if (at == std::string_view::npos) {
    update_error("no hash in tar control\n");
    return false;
  }
  at += sizeof HASH_KEY - 1;
  uint8_t expected[32], actual[DIGEST_MAX];
  if (!digest_from_hex(text.data() + at, text.size() - at, expected, sizeof expected)) {
    update_error("tar control hash is too small\n");
    return false;
  }
  if (!find_entry(file, ROOT, &root) || !digest_compute(DIGEST_SHA256, root.data, root.length, actual) ||
      std::memcmp(actual, expected, sizeof expected) != 0) {
    update_error("tar rootfs hash mismatch\n");
    return false;
  }
  return true;
}

int tar_verify(const image_file &file) {
  tar_entry any;
  if (tar_find(file.data, file.length, nullptr, &any) == TAR_BROKEN) {
    update_error("corrupted tar header\n");
    return -1;
  }
  if (!kernel_valid(file)) {
    update_error("invalid tar kernel\n");
    return -1;
  }
  if (!rootfs_valid(file)) {
    update_error("invalid tar rootfs\n");
    return -1;
  }
  return 0;
}

int tar_type(const image_file &) { return IMAGE_TYPE_MULTI; }

bool tar_data(const image_file &file, int type, image_data *out) {
  const char *part = type == IMAGE_TYPE_KERNEL ? KERNEL : type == IMAGE_TYPE_FILESYSTEM ? ROOT : nullptr;
  tar_entry entry;
  if (!part || !find_entry(file, part, &entry)) return false;
  out->data = entry.data;
  out->length = entry.length;
  return true;
}

bool tar_revision(const image_file &file, std::string *out) {
  tar_entry control;
  if (!find_entry(file, CONTROL, &control)) return false;
  std::string_view text = text_of(control);
  size_t at = text.find(BOARD_KEY);
  if (at == std::string_view::npos) return false;
  at += sizeof BOARD_KEY - 1;
  *out = update_revision_text(control.data + at, control.length - at);
  return true;
}

}  // namespace

bool tar_is_header(const uint8_t *block, size_t length) {
  byte_reader r = reader_of(block, length), magic = {};
  return reader_sub(&r, MAGIC_AT, 5, &magic) && std::memcmp(magic.data, "ustar", 5) == 0;
}

tar_header_kind tar_header_read(const uint8_t *block, uint64_t limit, uint64_t *size) {
  byte_reader header = reader_of(block, BLOCK);
  if (!tar_is_header(block, BLOCK)) return TAR_HEADER_NONE;
  if (!checksum_matches(header) || !octal_field(header, SIZE_AT, SIZE_SIZE, limit, size))
    return TAR_HEADER_BROKEN;
  return TAR_HEADER_OK;
}

bool tar_name_contains(const uint8_t *header, const char *part) {
  byte_reader name_field = reader_of(header, NAME_SIZE);
  const char *name = nullptr;
  size_t length = 0;
  return reader_get_text(&name_field, &name, &length) &&
         std::string_view(name, length).find(part) != std::string_view::npos;
}

tar_result tar_find(const uint8_t *archive, size_t length, const char *part, tar_entry *out) {
  byte_reader r = reader_of(archive, length);
  const uint8_t *header = nullptr;
  while (reader_get_bytes(&r, BLOCK, &header)) {
    uint64_t size = 0;
    tar_header_kind kind = tar_header_read(header, reader_left(&r), &size);
    if (kind == TAR_HEADER_NONE) continue;
    if (kind == TAR_HEADER_BROKEN) return TAR_BROKEN;
    if (part && tar_name_contains(header, part)) {
      byte_reader entry = {};
      if (!reader_get_reader(&r, size_t(size), &entry)) return TAR_BROKEN;
      *out = {entry.data, entry.len};
      return TAR_FOUND;
    }
    if (!reader_skip(&r, (size_t(size) + BLOCK - 1) / BLOCK * BLOCK)) return TAR_MISSING;
  }
  return TAR_MISSING;
}

const format_handler TAR_HANDLER = {FORMAT_TAR, tar_subformat, tar_verify,
                                    tar_type,   tar_data,      tar_revision};
