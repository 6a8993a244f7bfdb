#include "targz.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "tar.h"
#include "update-log.h"

const char *const TARGZ_PRODUCTS[] = {"Tandorix25_32M"};
const size_t TARGZ_PRODUCT_COUNT = sizeof TARGZ_PRODUCTS / sizeof TARGZ_PRODUCTS[0];

namespace {

const char FWHW_FILE[] = "FWHW_FILE";
constexpr size_t CHUNK = size_t(1) << 20;

// The firmware entry and the product it belongs to, found in the archive.
struct targz_found {
  std::vector<uint8_t> archive;
  tar_entry firmware;
  const char *product;
};

bool targz_find(const image_file &file, targz_found *found) {
  if (!targz_inflate(file.data, file.length, TARGZ_MAX_ARCHIVE, &found->archive)) return false;
  const uint8_t *archive = found->archive.data();
  size_t length = found->archive.size();
  tar_entry fwhw;
  if (tar_find(archive, length, FWHW_FILE, &fwhw) != TAR_FOUND) {
    update_error("failed to find FWHW_FILE\n");
    return false;
  }
  std::string_view text(reinterpret_cast<const char *>(fwhw.data), fwhw.length);
  found->product = nullptr;
  for (size_t i = 0; i < TARGZ_PRODUCT_COUNT && !found->product; i++) {
    update_debug("match %s %s\n", TARGZ_PRODUCTS[i], std::string(text.substr(0, 64)).c_str());
    if (text.find(TARGZ_PRODUCTS[i]) != std::string_view::npos) found->product = TARGZ_PRODUCTS[i];
  }
  if (!found->product) {
    update_error("product didn't match\n");
    return false;
  }
  if (tar_find(archive, length, found->product, &found->firmware) != TAR_FOUND) {
    update_error("failed to find firmware file\n");
    return false;
  }
  return true;
}

int targz_subformat(const image_file &) { return SUBFORMAT_RAW; }
int targz_type(const image_file &) { return IMAGE_TYPE_MULTI; }

int targz_verify(const image_file &file) {
  targz_found found;
  return targz_find(file, &found) ? 0 : -1;
}

bool targz_data(const image_file &file, int, image_data *out) {
  targz_found found;
  if (!targz_find(file, &found)) return false;
  out->owned.assign(found.firmware.data, found.firmware.data + found.firmware.length);
  out->data = out->owned.data();
  out->length = out->owned.size();
  return true;
}

bool targz_revision(const image_file &file, std::string *out) {
  targz_found found;
  if (!targz_find(file, &found)) return false;
  *out = found.product;
  return true;
}

}  // namespace

bool targz_inflate(const uint8_t *data, size_t length, size_t limit, std::vector<uint8_t> *out) {
  z_stream stream = {};
  if (inflateInit2(&stream, 15 + 16) != Z_OK) {
    update_error("inflateInit2() failed\n");
    return false;
  }
  out->clear();
  stream.next_in = const_cast<Bytef *>(data);
  int result = Z_OK;
  size_t fed = 0;
  while (result == Z_OK) {
    if (stream.avail_in == 0 && fed < length) {
      stream.avail_in = uInt(std::min(length - fed, CHUNK));
      fed += stream.avail_in;
    }
    if (out->size() >= limit) break;
    size_t before = out->size();
    out->resize(std::min(limit, before + CHUNK));
    stream.next_out = out->data() + before;
    stream.avail_out = uInt(out->size() - before);
    result = inflate(&stream, Z_NO_FLUSH);
    out->resize(out->size() - stream.avail_out);
    if (result == Z_BUF_ERROR && stream.avail_in == 0 && fed < length) result = Z_OK;
  }
  bool whole = result == Z_STREAM_END && stream.avail_in == 0 && fed == length;
  inflateEnd(&stream);
  if (!whole) {
    update_error("failed to decompress: %s\n", result == Z_STREAM_END ? "data after the end"
                                               : out->size() >= limit ? "too large"
                                                                      : "corrupted or truncated");
    return false;
  }
  return true;
}

const format_handler TARGZ_HANDLER = {FORMAT_TARGZ, targz_subformat, targz_verify,
                                      targz_type,   targz_data,      targz_revision};
