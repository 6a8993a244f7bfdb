/*
 * Reads tar archives for the update's format table and checks their kernel, root file system and
 * "CONTROL" entries. `tar_find` walks the archive block by block. `tar_walk_header` parses each
 * header, and `tar_walk_meta` reads GNU long-name and pax records into a shared `tar_walk` state
 * that shapes the name and size of the entry that follows. Entries are matched by a name part, and
 * the first regular entry whose name contains it is returned as a span of the mapped file.
 * Verification runs three passes in a fixed order: a walk of every header, then the kernel's own
 * check, then the SHA-256 of the root entry against the hash in "CONTROL".
 */
#include "tar.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "byte-reader.h"
#include "digest.h"
#include "fit.h"
#include "legacy.h"
#include "update-log.h"

namespace {

// Offsets and sizes of the fields in a 512-byte ustar header.
constexpr size_t BLOCK = TAR_BLOCK, NAME_SIZE = 100, SIZE_AT = 124, SIZE_SIZE = 12;
constexpr size_t CHKSUM_AT = 148, CHKSUM_SIZE = 8, TYPE_AT = 156, MAGIC_AT = 257;
constexpr size_t PREFIX_AT = 345, PREFIX_SIZE = 155;
// Name parts matched anywhere in an entry's name, so "root" matches any regular entry whose name
// contains it.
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
  // Each digit is checked against `limit` at once, so a long field cannot overflow. Example:
  // "00000001750" followed by a NUL reads as 1*512 + 7*64 + 5*8 + 0 = 1000.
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
  // The stored checksum is the plain byte sum of the header with its own 8 bytes counted as blanks
  // (32 each). The limit only bounds the octal value being read.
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
  // The kernel's first bytes choose the sub-format: the legacy magic is tried before a FIT tree,
  // and a kernel entry with neither is invalid.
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
  // `sizeof` counts the NUL, so the subtraction steps just past the 14 characters of
  // "ROOTFS_SHA256=".
  at += sizeof HASH_KEY - 1;
  uint8_t expected[32], actual[DIGEST_MAX];
  // The hex text runs from after the key to the end of the entry and must yield 32 bytes, the size
  // of a SHA-256 digest.
  if (!digest_from_hex(text.data() + at, text.size() - at, expected, sizeof expected)) {
    update_error("tar control hash is too small\n");
    return false;
  }
  // A missing root entry, a failed hash and a different hash all give the same "mismatch" message.
  if (!find_entry(file, ROOT, &root) || !digest_compute(DIGEST_SHA256, root.data, root.length, actual) ||
      std::memcmp(actual, expected, sizeof expected) != 0) {
    update_error("tar rootfs hash mismatch\n");
    return false;
  }
  return true;
}

int tar_verify(const image_file &file) {
  tar_entry any;
  // A walk with no name part finds nothing; it only proves that every header up to the end parses.
  // Only TAR_BROKEN is rejected, because TAR_MISSING is its normal outcome.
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
  // Only kernel and file-system data exist in a tar; any other type gives false without a log
  // line.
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

// The text of a field, up to its first NUL.
std::string field_text(const uint8_t *header, size_t at, size_t size) {
  const char *text = reinterpret_cast<const char *>(header + at);
  return std::string(text, strnlen(text, size));
}

// A decimal number of a pax record, at most `limit`.
bool decimal(std::string_view text, uint64_t limit, uint64_t *out) {
  if (text.empty() || text.size() > 20) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9' || value > (UINT64_MAX - uint64_t(c - '0')) / 10) return false;
    value = value * 10 + uint64_t(c - '0');
  }
  *out = value;
  return value <= limit;
}

// The name that applies to an entry: a pax path, a GNU long name, or the
// header's own name with the POSIX prefix before it.
std::string entry_name(tar_walk *walk, const uint8_t *header) {
  // Precedence: the pax path of this entry, then a GNU long name, then a global pax path, and last
  // the header's own fields.
  if (!walk->next_path.empty()) return walk->next_path;
  if (!walk->long_name.empty()) return walk->long_name;
  if (!walk->global_path.empty()) return walk->global_path;
  std::string name = field_text(header, 0, NAME_SIZE);
  // Only the POSIX magic "ustar" with a NUL has a prefix field at 345; the GNU form "ustar " with
  // a blank does not.
  bool posix = std::memcmp(header + MAGIC_AT, "ustar\0", 6) == 0;
  std::string prefix = posix ? field_text(header, PREFIX_AT, PREFIX_SIZE) : std::string();
  return prefix.empty() ? name : prefix + "/" + name;
}

}  // namespace

tar_header_kind tar_walk_header(tar_walk *walk, const uint8_t *block, uint64_t limit, tar_header *out) {
  byte_reader header = reader_of(block, BLOCK);
  // A block without the "ustar" magic, such as the zero blocks that end an archive, is not a
  // header.
  if (!tar_is_header(block, BLOCK)) return TAR_HEADER_NONE;
  if (!checksum_matches(header)) return TAR_HEADER_BROKEN;
  char type = char(block[TYPE_AT]);
  bool meta = type == 'L' || type == 'K' || type == 'x' || type == 'g';
  // A pax size replaces the octal size field for ordinary entries only, never for the metadata
  // entries themselves. This entry's own pax size is taken before the global one.
  bool pax_size = !meta && (walk->next_has_size || walk->global_has_size);
  if (pax_size) {
    out->size = walk->next_has_size ? walk->next_size : walk->global_size;
    if (out->size > limit) return TAR_HEADER_BROKEN;
  } else if (!octal_field(header, SIZE_AT, SIZE_SIZE, meta ? std::min<uint64_t>(limit, TAR_META_MAX) : limit,
                          &out->size)) {
    return TAR_HEADER_BROKEN;
  }
  if (meta) {
    walk->meta = type;
    return TAR_HEADER_META;
  }
  out->name = entry_name(walk, block);
  out->regular = type == '0' || type == '\0' || type == '7';
  // Per-entry metadata is cleared after it is used, so it applies to exactly one entry; global
  // values stay for all later ones.
  walk->long_name.clear();
  walk->next_path.clear();
  walk->next_has_size = false;
  return TAR_HEADER_ENTRY;
}

// 'L' holds a name and its NUL; 'K' a link name, which no entry here needs.
// A pax header is a row of records "<length> <keyword>=<value>\n", the
// length counting the whole record; an empty value takes the keyword back.
bool tar_walk_meta(tar_walk *walk, const uint8_t *data, size_t length) {
  const char *text = reinterpret_cast<const char *>(data);
  if (walk->meta == 'L') {
    walk->long_name.assign(text, strnlen(text, length));
    return true;
  }
  // Any other metadata type, 'K' among them, is accepted and ignored.
  if (walk->meta != 'x' && walk->meta != 'g') return true;
  bool global = walk->meta == 'g';
  std::string_view rest(text, length);
  while (!rest.empty() && rest[0] != '\0') {
    size_t space = rest.find(' ');
    uint64_t size = 0;
    // The length must fit in the remaining text and must exceed the length prefix plus its blank,
    // and the record must end in a newline. Example: "20 path=abc/def.txt\n" gives space 2, size
    // 20 and the record "path=abc/def.txt".
    if (space == std::string_view::npos || !decimal(rest.substr(0, space), rest.size(), &size) ||
        size <= space + 1 || rest[size - 1] != '\n')
      return false;
    std::string_view record = rest.substr(space + 1, size - space - 2);
    rest.remove_prefix(size);
    size_t equals = record.find('=');
    if (equals == std::string_view::npos) return false;
    std::string_view keyword = record.substr(0, equals), value = record.substr(equals + 1);
    if (keyword == "path") {
      (global ? walk->global_path : walk->next_path).assign(value);
    } else if (keyword == "size") {
      bool &has = global ? walk->global_has_size : walk->next_has_size;
      // An empty "size=" value withdraws an earlier size, so that the octal field counts again.
      has = !value.empty();
      if (has && !decimal(value, UINT64_MAX, global ? &walk->global_size : &walk->next_size)) return false;
    }
  }
  return true;
}

bool tar_is_header(const uint8_t *block, size_t length) {
  byte_reader r = reader_of(block, length), magic = {};
  return reader_sub(&r, MAGIC_AT, 5, &magic) && std::memcmp(magic.data, "ustar", 5) == 0;
}

tar_result tar_find(const uint8_t *archive, size_t length, const char *part, tar_entry *out) {
  byte_reader r = reader_of(archive, length);
  tar_walk walk;
  const uint8_t *block = nullptr;
  while (reader_get_bytes(&r, BLOCK, &block)) {
    tar_header header;
    // `reader_left` is the limit, so no size can claim more bytes than the archive still holds.
    tar_header_kind kind = tar_walk_header(&walk, block, reader_left(&r), &header);
    // A block that is not a header is skipped on its own, one block at a time.
    if (kind == TAR_HEADER_NONE) continue;
    if (kind == TAR_HEADER_BROKEN) return TAR_BROKEN;
    byte_reader data = {};
    if (!reader_get_reader(&r, size_t(header.size), &data)) return TAR_BROKEN;
    if (kind == TAR_HEADER_META && !tar_walk_meta(&walk, data.data, data.len)) return TAR_BROKEN;
    if (kind == TAR_HEADER_ENTRY && part && header.regular && header.name.find(part) != std::string::npos) {
      *out = {data.data, data.len};
      return TAR_FOUND;
    }
    // The data is padded to whole blocks: size 1000 leaves (512 - 488) % 512 = 24 bytes, and size
    // 1024 leaves 0. Padding missing at the very end counts as no match rather than as broken.
    if (!reader_skip(&r, (BLOCK - header.size % BLOCK) % BLOCK)) return TAR_MISSING;
  }
  return TAR_MISSING;
}

// Binds the tar functions into the handler for FORMAT_TAR, in the field order of `format_handler`.
const format_handler TAR_HANDLER = {FORMAT_TAR, tar_subformat, tar_verify,
                                    tar_type,   tar_data,      tar_revision};
