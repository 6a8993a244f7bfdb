#include "cvimg.h"

#include <cstring>

#include "digest.h"
#include "update-log.h"

namespace {

const char SIGNATURE[] = "cs6c";

int cvimg_subformat(const image_file &) { return SUBFORMAT_RAW; }

int cvimg_verify(const image_file &file) {
  if (file.length < CVIMG_HEADER_SIZE + CVIMG_REVISION_SIZE) {
    update_error("image is too small\n");
    return -1;
  }
  if (std::memcmp(file.data, SIGNATURE, 4) != 0) {
    update_error("invalid cvimg sig: %u\n", be32(file.data));
    return -1;
  }
  uint32_t length = be32(file.data + 12);
  if (length > file.length - CVIMG_HEADER_SIZE - CVIMG_REVISION_SIZE ||
      cvimg_word_sum(file.data + CVIMG_HEADER_SIZE, length) != 0) {
    update_error("cvimg chksum error\n");
    return -1;
  }
  const uint8_t *block = file.data + file.length - CVIMG_REVISION_SIZE;
  if (be32(block) != CVIMG_REVISION_MAGIC) {
    update_error("invalid revision magic: %u\n", be32(block));
    return -1;
  }
  if (cvimg_word_sum(block, CVIMG_REVISION_SIZE) != 0) {
    update_error("revision chksum error\n");
    return -1;
  }
  return 0;
}

int cvimg_type(const image_file &) { return IMAGE_TYPE_MULTI; }

bool cvimg_data(const image_file &file, int, image_data *out) {
  if (file.length < CVIMG_REVISION_SIZE) return false;
  out->data = file.data;
  out->length = file.length - CVIMG_REVISION_SIZE;
  return true;
}

bool cvimg_revision(const image_file &file, std::string *out) {
  if (file.length < CVIMG_REVISION_SIZE) return false;
  *out = update_revision_text(file.data + file.length - CVIMG_REVISION_TEXT, CVIMG_REVISION_TEXT);
  return true;
}

}  // namespace

uint16_t cvimg_word_sum(const uint8_t *data, size_t length) {
  uint32_t sum = 0;
  size_t i = 0;
  for (; i + 1 < length; i += 2) sum += be16(data + i);
  if (i < length) sum += uint32_t(data[i]) << 8;
  return uint16_t(sum);
}

const format_handler CVIMG_HANDLER = {FORMAT_CVIMG, cvimg_subformat, cvimg_verify,
                                      cvimg_type,   cvimg_data,      cvimg_revision};
