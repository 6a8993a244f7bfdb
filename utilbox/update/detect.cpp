/*
 * Maps numeric format, subformat and image-type codes to names, finds the handler for a format,
 * and recognizes a file's format from its first bytes. Each name table is indexed by code and
 * checked against its code count at compile time, and a code out of range falls back to entry 0,
 * "invalid". Detection tries the signatures in a fixed order and returns the first match, so a
 * file whose first word is the legacy magic is legacy even if other signatures would also fit.
 */
#include "detect.h"

#include <cstring>

#include "byte-reader.h"
#include "cvimg.h"
#include "fit.h"
#include "legacy.h"
#include "tar.h"
#include "targz.h"
#include "ubi.h"

namespace {

const char *const FORMAT_NAMES[] = {"invalid", "tar", "targz", "legacy", "fit", "fit-squashfs", "cvimg", "ubi"};
const char *const SUBFORMAT_NAMES[] = {"invalid", "raw", "legacy", "fit"};
const char *const TYPE_NAMES[] = {"invalid", "standalone", "kernel", "ramdisk",
                                  "multi",   "firmware",   "script", "filesystem"};
// These asserts stop the build when a count changes and a table does not follow it.
static_assert(sizeof FORMAT_NAMES / sizeof FORMAT_NAMES[0] == FORMAT_COUNT);
static_assert(sizeof SUBFORMAT_NAMES / sizeof SUBFORMAT_NAMES[0] == SUBFORMAT_COUNT);
static_assert(sizeof TYPE_NAMES / sizeof TYPE_NAMES[0] == IMAGE_TYPE_COUNT);

// update_find_handler searches this list in order, and a format that no entry carries yields
// nullptr.
const format_handler *const HANDLERS[] = {&TAR_HANDLER,          &TARGZ_HANDLER, &LEGACY_HANDLER, &FIT_HANDLER,
                                          &FIT_SQUASHFS_HANDLER, &CVIMG_HANDLER, &UBI_HANDLER};

constexpr uint32_t UBI_EC_MAGIC = 0x55424923;
constexpr uint16_t GZIP_MAGIC = 0x1F8B;

const char *name_in(const char *const *table, int count, int value) {
  // For example, name_in(FORMAT_NAMES, 8, 9) and name_in(FORMAT_NAMES, 8, -1) both give "invalid".
  return value >= 0 && value < count ? table[value] : table[0];
}

}  // namespace

const char *update_format_name(int format) { return name_in(FORMAT_NAMES, FORMAT_COUNT, format); }
const char *update_subformat_name(int subformat) { return name_in(SUBFORMAT_NAMES, SUBFORMAT_COUNT, subformat); }
const char *update_image_type_name(int type) { return name_in(TYPE_NAMES, IMAGE_TYPE_COUNT, type); }

const format_handler *update_find_handler(int format) {
  for (const format_handler *handler : HANDLERS)
    if (handler->format == format) return handler;
  return nullptr;
}

std::string update_revision_text(const uint8_t *text, size_t max) {
  std::string out;
  // Stops at the first byte outside printable ASCII 32 to 126, so NUL padding ends the text; the
  // result is also capped at `max` input bytes and REVISION_MAX characters.
  for (size_t i = 0; i < max && out.size() < REVISION_MAX && text[i] >= 32 && text[i] <= 126; i++)
    out += char(text[i]);
  return out;
}

int update_detect_format(const image_file &file) {
  const uint8_t *data = file.data;
  byte_reader head = reader_of(data, file.length), peek = head;
  const uint8_t *signature = nullptr;
  uint32_t magic = 0;
  // head and peek see the same first four bytes: head as a big-endian word for the magic tests,
  // peek as raw bytes for the "cs6c" test. Files shorter than UPDATE_MIN_FILE fail before any
  // signature is looked at.
  if (file.length < UPDATE_MIN_FILE || !reader_get_be32(&head, &magic) || !reader_get_bytes(&peek, 4, &signature))
    return FORMAT_INVALID;
  if (magic == LEGACY_MAGIC) return FORMAT_LEGACY;
  if (tar_is_header(data, file.length)) return FORMAT_TAR;
  // Only the top 16 bits are compared; a file starting 1F 8B 08 00 gives magic 0x1F8B0800, which
  // becomes 0x1F8B after the shift.
  if (magic >> 16 == GZIP_MAGIC) return FORMAT_TARGZ;
  size_t total = 0;
  // The squashfs is looked for at the tree's declared total size, right after the tree.
  if (fit_has_header(data, file.length, &total))
    return fit_has_squashfs(data, file.length, total) ? FORMAT_FIT_SQUASHFS : FORMAT_FIT;
  if (std::memcmp(signature, "cs6c", 4) == 0) return FORMAT_CVIMG;
  if (magic == UBI_EC_MAGIC) return FORMAT_UBI;
  return FORMAT_INVALID;
}
