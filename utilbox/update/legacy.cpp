/*
 * Checks and reads U-Boot legacy images for the update's format table. `legacy_check` walks the
 * 64-byte header in order: length, magic, header CRC, then the data CRC over the size the header
 * gives. `legacy_verify` turns each result into log lines. The type, data and revision operations
 * read only the type, compression and name bytes of the header. `LEGACY_HANDLER` at the end binds
 * these functions into the handler that `update_find_handler` can return for FORMAT_LEGACY.
 */
#include "legacy.h"

#include <cstring>

#include "byte-reader.h"
#include "digest.h"
#include "update-log.h"

namespace {

// Offsets within the header: the header CRC field, and the image type byte, which the compression
// byte and then the 32-byte name directly follow.
constexpr size_t HCRC_AT = 4, TYPE_AT = 30;
constexpr size_t NAME_SIZE = 32;

// The CRC-32 as a number: `digest_compute` fills the digest buffer, and its first four bytes are
// read big-endian, the same byte order as the header fields it is compared with.
uint32_t crc_of(const uint8_t *data, size_t length) {
  uint8_t digest[DIGEST_MAX];
  digest_compute(DIGEST_CRC32, data, length, digest);
  byte_reader r = reader_of(digest, sizeof digest);
  uint32_t crc = 0;
  reader_get_be32(&r, &crc);
  return crc;
}

int legacy_subformat(const image_file &) { return SUBFORMAT_RAW; }

// Every failing result logs its own reason first and then the general "invalid legacy image" line,
// and gives -1.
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

// The type and compression bytes and the name field of the header; false
// when the file is shorter than a header.
struct header_fields {
  uint8_t type = 0, compression = 0;
  const uint8_t *name = nullptr;
};
// Skipping 30 bytes lands on the type byte; the compression byte at 31 and the name at 32 follow
// with no gap, so three reads in a row fill all fields.
bool read_fields(const image_file &file, header_fields *out) {
  byte_reader image = reader_of(file.data, file.length), header = {};
  return reader_sub(&image, 0, LEGACY_HEADER_SIZE, &header) && reader_skip(&header, TYPE_AT) &&
         reader_get_u8(&header, &out->type) && reader_get_u8(&header, &out->compression) &&
         reader_get_bytes(&header, NAME_SIZE, &out->name);
}

int legacy_type(const image_file &file) {
  header_fields fields;
  return read_fields(file, &fields) ? int(fields.type) : int(IMAGE_TYPE_INVALID);
}

bool legacy_data(const image_file &file, int type, image_data *out) {
  header_fields fields;
  if (!read_fields(file, &fields)) return false;
  if (type != int(fields.type)) {
    update_error("no %s data in a legacy image of type '%s'\n", update_image_type_name(type),
                 update_image_type_name(fields.type));
    return false;
  }
  // The whole file, header included, is the data; only the compression code comes from the header.
  out->data = file.data;
  out->length = file.length;
  out->compression = fields.compression;
  return true;
}

bool legacy_revision(const image_file &file, std::string *out) {
  header_fields fields;
  if (!read_fields(file, &fields)) return false;
  *out = update_revision_text(fields.name, NAME_SIZE);
  return true;
}

}  // namespace

bool legacy_has_magic(const uint8_t *data, size_t length) {
  byte_reader r = reader_of(data, length);
  uint32_t magic = 0;
  return reader_get_be32(&r, &magic) && magic == LEGACY_MAGIC;
}

// Header: magic, header CRC, time, data size, load address, entry point,
// data CRC (all big-endian 32-bit), then type, compression and name bytes.
legacy_result legacy_check(const uint8_t *data, size_t length) {
  // A file shorter than 64 bytes is TOO_SMALL before any field is read. Once the 64-byte
  // sub-reader exists, the magic read cannot fail.
  byte_reader image = reader_of(data, length), header = {}, payload = {};
  if (!reader_sub(&image, 0, LEGACY_HEADER_SIZE, &header)) return LEGACY_TOO_SMALL;
  uint32_t magic = 0, header_crc = 0, size = 0, data_crc = 0;
  reader_get_be32(&header, &magic);
  if (magic != LEGACY_MAGIC) return LEGACY_HEADER_CORRUPT;
  reader_get_be32(&header, &header_crc);
  // The skip of 4 passes the time stamp, and the skip of 8 passes the load address and entry
  // point.
  if (!reader_skip(&header, 4) || !reader_get_be32(&header, &size) || !reader_skip(&header, 8) ||
      !reader_get_be32(&header, &data_crc))
    return LEGACY_HEADER_CORRUPT;
  uint8_t copy[LEGACY_HEADER_SIZE];
  // The stored CRC was computed with its own field zeroed, so a copy with bytes 4 to 7 set to 0 is
  // hashed instead of the header itself.
  std::memcpy(copy, data, sizeof copy);
  std::memset(copy + HCRC_AT, 0, 4);
  if (crc_of(copy, sizeof copy) != header_crc) return LEGACY_HEADER_CORRUPT;
  // The payload must fit entirely after the header: a header of 64 bytes with size 1000 needs a
  // file of at least 1064 bytes. Bytes past that end are not checked.
  if (!reader_sub(&image, LEGACY_HEADER_SIZE, size, &payload)) return LEGACY_TOO_SMALL;
  if (crc_of(payload.data, payload.len) != data_crc) return LEGACY_DATA_CORRUPT;
  return LEGACY_VALID;
}

const format_handler LEGACY_HANDLER = {FORMAT_LEGACY, legacy_subformat, legacy_verify,
                                       legacy_type,   legacy_data,      legacy_revision};
