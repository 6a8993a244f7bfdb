/*
 * Implements the cvimg format handler. Verification checks the "cs6c" signature, then the word sum
 * of the payload whose length the header gives, then the magic and word sum of the trailing
 * revision block. The data to flash is everything before that block, and the revision is read from
 * the block's last 128 bytes. Subformat and type are fixed, whatever the file holds.
 * cvimg_word_sum is exported and serves both checksums.
 */
#include "cvimg.h"

#include <cstring>

#include "byte-reader.h"
#include "update-log.h"

namespace {

const char SIGNATURE[] = "cs6c";

int cvimg_subformat(const image_file &) { return SUBFORMAT_RAW; }

int cvimg_verify(const image_file &file) {
  if (file.length < CVIMG_HEADER_SIZE + CVIMG_REVISION_SIZE) {
    update_error("image is too small\n");
    return -1;
  }
  // body runs from the end of the 16-byte header to the start of the revision block, and block is
  // the last 134 bytes; the size check above makes both fit.
  byte_reader image = reader_of(file.data, file.length), body = {}, payload = {}, block = {};
  reader_sub(&image, CVIMG_HEADER_SIZE, file.length - CVIMG_HEADER_SIZE - CVIMG_REVISION_SIZE, &body);
  reader_sub(&image, file.length - CVIMG_REVISION_SIZE, CVIMG_REVISION_SIZE, &block);
  const uint8_t *signature = nullptr;
  uint32_t signature_value = 0, length = 0, magic = 0;
  // peek reads the same first four bytes as a number, used only in the error message.
  byte_reader peek = image;
  reader_get_be32(&peek, &signature_value);
  reader_get_bytes(&image, 4, &signature);
  if (std::memcmp(signature, SIGNATURE, 4) != 0) {
    update_error("invalid cvimg sig: %u\n", signature_value);
    return -1;
  }
  // Skips the start and burn addresses to reach the length word at offset 12. payload is the first
  // `length` bytes of body, so a length past the body fails the sub-read and is reported as a
  // checksum error.
  if (!reader_skip(&image, 8) || !reader_get_be32(&image, &length) ||
      !reader_sub(&body, 0, length, &payload) || cvimg_word_sum(payload.data, payload.len) != 0) {
    update_error("cvimg chksum error\n");
    return -1;
  }
  byte_reader revision = block;
  if (!reader_get_be32(&revision, &magic) || magic != CVIMG_REVISION_MAGIC) {
    update_error("invalid revision magic: %u\n", magic);
    return -1;
  }
  // The sum covers all 134 bytes, including the checksum word, so a correct block sums to 0.
  if (cvimg_word_sum(block.data, block.len) != 0) {
    update_error("revision chksum error\n");
    return -1;
  }
  return 0;
}

int cvimg_type(const image_file &) { return IMAGE_TYPE_MULTI; }

bool cvimg_data(const image_file &file, int, image_data *out) {
  if (file.length < CVIMG_REVISION_SIZE) return false;
  out->data = file.data;
  // Keeps the header and payload and drops only the revision block; a 1000-byte file gives 866
  // bytes.
  out->length = file.length - CVIMG_REVISION_SIZE;
  return true;
}

bool cvimg_revision(const image_file &file, std::string *out) {
  byte_reader image = reader_of(file.data, file.length), text = {};
  // The text is the last 128 bytes, after the 4-byte magic and the 2-byte checksum word.
  if (file.length < CVIMG_REVISION_SIZE ||
      !reader_sub(&image, file.length - CVIMG_REVISION_TEXT, CVIMG_REVISION_TEXT, &text))
    return false;
  *out = update_revision_text(text.data, text.len);
  return true;
}

}  // namespace

uint16_t cvimg_word_sum(const uint8_t *data, size_t length) {
  byte_reader r = reader_of(data, length);
  uint32_t sum = 0;
  uint16_t word = 0;
  uint8_t last = 0;
  while (reader_get_be16(&r, &word)) sum += word;
  // An odd last byte counts as the high byte of a final word; for example, bytes 01 02 03 sum to
  // 0x0102 + 0x0300 = 0x0402.
  if (reader_get_u8(&r, &last)) sum += uint32_t(last) << 8;
  // Truncating the 32-bit sum to 16 bits gives the sum modulo 65536.
  return uint16_t(sum);
}

const format_handler CVIMG_HANDLER = {FORMAT_CVIMG, cvimg_subformat, cvimg_verify,
                                      cvimg_type,   cvimg_data,      cvimg_revision};
