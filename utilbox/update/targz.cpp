#include "targz.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "mtd.h"
#include "tar.h"
#include "update-log.h"

const char *const TARGZ_PRODUCTS[] = {"Tandorix25_32M"};
const size_t TARGZ_PRODUCT_COUNT = sizeof TARGZ_PRODUCTS / sizeof TARGZ_PRODUCTS[0];

namespace {

const char FWHW_FILE[] = "FWHW_FILE";
constexpr size_t CHUNK = size_t(1) << 20;  // compressed bytes fed, inflated bytes made per call
constexpr size_t SKIP_BUFFER = size_t(64) << 10;
constexpr size_t FWHW_MAX = size_t(64) << 10;  // of "FWHW_FILE", the bytes searched for the product

// The gzip file inflated piece by piece.
struct gz_stream {
  z_stream z = {};
  bool open = false;
  const uint8_t *data = nullptr;
  size_t length = 0, fed = 0;
  uint64_t produced = 0;
  int status = Z_OK;
  bool garbage = false;  // bytes after the last member that gzip -d would not take
  std::vector<uint8_t> skipped;
  ~gz_stream() {
    if (open) inflateEnd(&z);
  }
};

bool gz_open(gz_stream *gz, const image_file &file) {
  if (inflateInit2(&gz->z, 15 + 16) != Z_OK) {
    update_error("inflateInit2() failed\n");
    return false;
  }
  gz->open = true;
  gz->data = file.data;
  gz->length = file.length;
  gz->z.next_in = const_cast<Bytef *>(file.data);
  return true;
}

// After a member ends, what gzip -d takes: another member (as "cat a.gz
// b.gz" and parallel compressors make), or zero bytes up to the end
// (padding that some transfers leave). Any other byte is garbage that gzip
// -d ends with a status other than 0 for; the stream stays ended.
void gz_next_member(gz_stream *gz) {
  size_t at = gz->fed - gz->z.avail_in;
  const uint8_t *rest = gz->data + at, *end = gz->data + gz->length;
  if (end - rest >= 2 && rest[0] == 0x1F && rest[1] == 0x8B) {
    inflateReset(&gz->z);
    gz->status = Z_OK;
  } else if (std::all_of(rest, end, [](uint8_t byte) { return byte == 0; })) {
    gz->z.avail_in = 0;
    gz->fed = gz->length;
  } else {
    gz->garbage = true;
  }
}

// Inflates up to `n` bytes into `out`; fewer only at the end of the stream,
// on damaged data or past TARGZ_MAX_ARCHIVE.
size_t gz_read(gz_stream *gz, uint8_t *out, size_t n) {
  size_t got = 0;
  while (got < n && gz->status == Z_OK && gz->produced < TARGZ_MAX_ARCHIVE) {
    if (gz->z.avail_in == 0 && gz->fed < gz->length) {
      gz->z.avail_in = uInt(std::min(gz->length - gz->fed, CHUNK));
      gz->fed += gz->z.avail_in;
    }
    size_t room = std::min({n - got, CHUNK, size_t(TARGZ_MAX_ARCHIVE - gz->produced)});
    gz->z.next_out = out + got;
    gz->z.avail_out = uInt(room);
    gz->status = inflate(&gz->z, Z_NO_FLUSH);
    if (gz->status == Z_STREAM_END) gz_next_member(gz);
    size_t made = room - gz->z.avail_out;
    got += made;
    gz->produced += made;
    if (gz->status == Z_BUF_ERROR && gz->z.avail_in == 0 && gz->fed < gz->length) gz->status = Z_OK;
  }
  return got;
}

bool gz_skip(gz_stream *gz, uint64_t n) {
  gz->skipped.resize(SKIP_BUFFER);
  while (n > 0) {
    size_t piece = size_t(std::min<uint64_t>(n, SKIP_BUFFER));
    if (gz_read(gz, gz->skipped.data(), piece) != piece) return false;
    n -= piece;
  }
  return true;
}

// Inflates the rest; true when the whole file was good gzip members, as
// gzip -d takes them.
bool gz_close(gz_stream *gz) {
  while (gz->status == Z_OK && gz->produced < TARGZ_MAX_ARCHIVE) gz_skip(gz, SKIP_BUFFER);
  bool whole = gz->status == Z_STREAM_END && !gz->garbage && gz->z.avail_in == 0 && gz->fed == gz->length;
  if (!whole)
    update_error("failed to decompress: %s\n", gz->status == Z_STREAM_END            ? "data after the end"
                                               : gz->produced >= TARGZ_MAX_ARCHIVE ? "too large"
                                                                                   : "corrupted or truncated");
  return whole;
}

// One pass over the archive. Like tar_find, each entry is the first whose
// name contains the text looked for, and nothing after a broken header is
// looked at.
struct targz_walk_state {
  const char *product = nullptr;         // known before the pass, or found in "FWHW_FILE"
  std::vector<uint8_t> *keep = nullptr;  // receives the firmware entry's data
  uint64_t keep_limit = 0;
  bool fwhw_found = false;
  size_t entries_before_fwhw = 0;
  bool firmware_found = false;
  uint64_t firmware_size = 0;
};

const char *product_in(std::string_view text) {
  for (size_t i = 0; i < TARGZ_PRODUCT_COUNT; i++) {
    update_debug("match %s %s\n", TARGZ_PRODUCTS[i], std::string(text.substr(0, 64)).c_str());
    if (text.find(TARGZ_PRODUCTS[i]) != std::string_view::npos) return TARGZ_PRODUCTS[i];
  }
  return nullptr;
}

// Reads the entry's data that the walk wants; `used` receives the bytes read.
bool take_entry(gz_stream *gz, const tar_header &header, targz_walk_state *walk, uint64_t *used) {
  if (!walk->fwhw_found && header.name.find(FWHW_FILE) != std::string::npos) {
    walk->fwhw_found = true;
    std::string text(size_t(std::min<uint64_t>(header.size, FWHW_MAX)), '\0');
    *used = gz_read(gz, reinterpret_cast<uint8_t *>(text.data()), text.size());
    if (*used < text.size()) return false;
    if (!walk->product) walk->product = product_in(text);
    return true;
  }
  if (walk->product && !walk->firmware_found && header.name.find(walk->product) != std::string::npos) {
    walk->firmware_found = true;
    walk->firmware_size = header.size;
    if (!walk->keep || header.size > walk->keep_limit) return true;
    walk->keep->resize(size_t(header.size));
    *used = gz_read(gz, walk->keep->data(), walk->keep->size());
    if (*used < header.size) walk->firmware_found = false;
    return *used == header.size;
  }
  if (!walk->fwhw_found) walk->entries_before_fwhw++;
  return true;
}

// The data of a header for later entries, handed to the tar walk.
bool take_meta(gz_stream *gz, tar_walk *tar, uint64_t size, uint64_t *used) {
  std::vector<uint8_t> data(static_cast<size_t>(size));
  *used = gz_read(gz, data.data(), data.size());
  return *used == size && tar_walk_meta(tar, data.data(), data.size());
}

bool targz_walk(const image_file &file, targz_walk_state *walk) {
  gz_stream gz;
  if (!gz_open(&gz, file)) return false;
  tar_walk tar;
  uint8_t block[TAR_BLOCK];
  while (gz_read(&gz, block, TAR_BLOCK) == TAR_BLOCK) {
    tar_header header;
    uint64_t used = 0;
    tar_header_kind kind = tar_walk_header(&tar, block, TARGZ_MAX_ARCHIVE, &header);
    if (kind == TAR_HEADER_NONE) continue;
    if (kind == TAR_HEADER_BROKEN) break;
    uint64_t padded = (header.size + TAR_BLOCK - 1) / TAR_BLOCK * TAR_BLOCK;
    bool taken = kind == TAR_HEADER_META ? take_meta(&gz, &tar, header.size, &used)
                 : header.regular       ? take_entry(&gz, header, walk, &used)
                                        : true;
    if (!taken || !gz_skip(&gz, padded - used)) break;
    if (walk->firmware_found && walk->keep && header.size > walk->keep_limit) break;
  }
  return gz_close(&gz);
}

// The largest firmware bank; TARGZ_MAX_ARCHIVE when no bank is listed.
uint64_t bank_limit(void) {
  uint64_t limit = 0;
  for (const char *name : {"firmware", "firmware1", "firmware2"}) {
    int mtd = mtd_find_by_name(name);
    mtd_info_user info = {};
    if (mtd >= 0 && mtd_get_info(mtd, &info) == 0) limit = std::max<uint64_t>(limit, info.size);
  }
  return limit ? limit : TARGZ_MAX_ARCHIVE;
}

// Finds the product and its firmware entry, whose data goes to `keep`
// when it is given.
bool targz_find(const image_file &file, std::vector<uint8_t> *keep, const char **product) {
  targz_walk_state walk;
  walk.keep = keep;
  walk.keep_limit = keep ? bank_limit() : 0;
  if (!targz_walk(file, &walk)) return false;
  if (!walk.fwhw_found) {
    update_error("failed to find FWHW_FILE\n");
    return false;
  }
  if (!walk.product) {
    update_error("product didn't match\n");
    return false;
  }
  if (walk.entries_before_fwhw > 0) {
    // The firmware entry may come before "FWHW_FILE": a second pass with
    // the product known.
    targz_walk_state again;
    again.product = walk.product;
    again.fwhw_found = true;
    again.keep = keep;
    again.keep_limit = walk.keep_limit;
    if (!targz_walk(file, &again)) return false;
    walk = again;
  }
  if (!walk.firmware_found) {
    update_error("failed to find firmware file\n");
    return false;
  }
  if (keep && walk.firmware_size > walk.keep_limit) {
    update_error("firmware file is larger than the bank: %llu bytes (max %llu)\n",
                 (unsigned long long)walk.firmware_size, (unsigned long long)walk.keep_limit);
    return false;
  }
  *product = walk.product;
  return true;
}

int targz_subformat(const image_file &) { return SUBFORMAT_RAW; }
int targz_type(const image_file &) { return IMAGE_TYPE_MULTI; }

int targz_verify(const image_file &file) {
  const char *product;
  return targz_find(file, nullptr, &product) ? 0 : -1;
}

bool targz_data(const image_file &file, int, image_data *out) {
  const char *product;
  if (!targz_find(file, &out->owned, &product)) {
    out->owned.clear();
    out->owned.shrink_to_fit();
    return false;
  }
  out->data = out->owned.data();
  out->length = out->owned.size();
  return true;
}

bool targz_revision(const image_file &file, std::string *out) {
  const char *product;
  if (!targz_find(file, nullptr, &product)) return false;
  *out = product;
  return true;
}

}  // namespace

const format_handler TARGZ_HANDLER = {FORMAT_TARGZ, targz_subformat, targz_verify,
                                      targz_type,   targz_data,      targz_revision};
