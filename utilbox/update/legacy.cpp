#include "legacy.h"

#include <cstring>

#include "digest.h"
#include "update-log.h"

namespace {

constexpr size_t HCRC_AT = 4, SIZE_AT = 12, DCRC_AT = 24, TYPE_AT = 30, COMP_AT = 31, NAME_AT = 32;
constexpr size_t NAME_SIZE = 32;

uint32_t crc_of(const uint8_t *data, size_t length) {
  uint8_t digest[DIGEST_MAX];
  digest_compute(DIGEST_CRC32, data, length, digest);
  return be32(digest);
}

int legacy_subformat(const image_file &) { return SUBFORMAT_RAW; }

int legacy_verify(const image_file &file) {
  switch (legacy_check(file.data, file.length)) {
    case LEGACY_VALID: return 0;
    case LEGACY_TOO_SMALL: update_error("payload is too small\n"); break;
    case LEGACY_HEADER_CORRUPT: update_error("legacy header corrupted\n"); break;
    case LEGACY_DATA_CORRUPT: update_error("payload corrupted\n"); break;
  }
  update_error("invalid legacy image\n");
  return -1;
}

int legacy_type(const image_file &file) {
  return file.length >= LEGACY_HEADER_SIZE ? int(file.data[TYPE_AT]) : int(IMAGE_TYPE_INVALID);
}

bool legacy_data(const image_file &file, int type, image_data *out) {
  if (file.length < LEGACY_HEADER_SIZE || type != legacy_type(file)) return false;
  out->data = file.data;
  out->length = file.length;
  out->compression = file.data[COMP_AT];
  return true;
}

bool legacy_revision(const image_file &file, std::string *out) {
  if (file.length < LEGACY_HEADER_SIZE) return false;
  *out = update_revision_text(file.data + NAME_AT, NAME_SIZE);
  return true;
}

}  // namespace

bool legacy_has_magic(const uint8_t *data, size_t length) {
  return length >= 4 && be32(data) == LEGACY_MAGIC;
}

legacy_result legacy_check(const uint8_t *data, size_t length) {
  if (length < LEGACY_HEADER_SIZE) return LEGACY_TOO_SMALL;
  if (be32(data) != LEGACY_MAGIC) return LEGACY_HEADER_CORRUPT;
  uint8_t header[LEGACY_HEADER_SIZE];
  std::memcpy(header, data, sizeof header);
  std::memset(header + HCRC_AT, 0, 4);
  if (crc_of(header, sizeof header) != be32(data + HCRC_AT)) return LEGACY_HEADER_CORRUPT;
  uint32_t size = be32(data + SIZE_AT);
  if (size > length - LEGACY_HEADER_SIZE) return LEGACY_TOO_SMALL;
  if (crc_of(data + LEGACY_HEADER_SIZE, size) != be32(data + DCRC_AT)) return LEGACY_DATA_CORRUPT;
  return LEGACY_VALID;
}

const format_handler LEGACY_HANDLER = {FORMAT_LEGACY, legacy_subformat, legacy_verify,
                                       legacy_type,   legacy_data,      legacy_revision};
