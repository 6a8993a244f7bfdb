// Firmware files as `update` sees them: the format, sub-format and image
// type tables, and the format handler that each of the seven container
// formats provides.
//
// A firmware file is mapped read-only once; every handler operation works on
// that mapping (`image_file`) and never reads outside it. The handlers:
//
//   tar           a tar archive (512-byte blocks) with a kernel entry (legacy
//                 or FIT), a root file-system entry and a "CONTROL" entry
//                 holding "BOARD=<revision>" and "ROOTFS_SHA256=<64 hex>"
//   targz         a gzip-compressed tar with "FWHW_FILE" naming the product
//   legacy        a U-Boot legacy image (64-byte header, CRC-32 of header and data)
//   fit           a U-Boot FIT image (flattened device tree with "/images")
//   fit-squashfs  a FIT followed by a squashfs root, tied together by the
//                 "info" sub-image (magic 0xFEEDFACE, revision, squashfs SHA-1)
//   cvimg         a "cs6c" image with a 16-bit word sum, closed by a
//                 134-byte revision block
//   ubi           a UBI image (as ubinize makes it) with "kernel" and
//                 "rootfs" volumes
//
// Each format is described in detail in the header of its handler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum update_format : int {
  FORMAT_INVALID = 0,
  FORMAT_TAR = 1,
  FORMAT_TARGZ = 2,
  FORMAT_LEGACY = 3,
  FORMAT_FIT = 4,
  FORMAT_FIT_SQUASHFS = 5,
  FORMAT_CVIMG = 6,
  FORMAT_UBI = 7,
  FORMAT_COUNT
};

enum update_subformat : int {
  SUBFORMAT_INVALID = 0,
  SUBFORMAT_RAW = 1,
  SUBFORMAT_LEGACY = 2,
  SUBFORMAT_FIT = 3,
  SUBFORMAT_COUNT
};

// The U-Boot image type numbers.
enum image_type : int {
  IMAGE_TYPE_INVALID = 0,
  IMAGE_TYPE_STANDALONE = 1,
  IMAGE_TYPE_KERNEL = 2,
  IMAGE_TYPE_RAMDISK = 3,
  IMAGE_TYPE_MULTI = 4,
  IMAGE_TYPE_FIRMWARE = 5,
  IMAGE_TYPE_SCRIPT = 6,
  IMAGE_TYPE_FILESYSTEM = 7,
  IMAGE_TYPE_COUNT
};

// Compression codes of image data ("none", "gzip", "bzip2", "lzma", "lzo").
enum image_compression : int {
  COMPRESSION_NONE = 0,
  COMPRESSION_GZIP = 1,
  COMPRESSION_BZIP2 = 2,
  COMPRESSION_LZMA = 3,
  COMPRESSION_LZO = 4,
};

// Table names; out-of-range values read as "invalid".
const char *update_format_name(int format);
const char *update_subformat_name(int subformat);
const char *update_image_type_name(int type);

// The mapped firmware file.
struct image_file {
  const uint8_t *data;
  size_t length;
};

// Data of one image type: a span of the file or a buffer extracted from it
// (`owned`, which `data` then points into).
struct image_data {
  const uint8_t *data = nullptr;
  size_t length = 0;
  int compression = COMPRESSION_NONE;
  std::vector<uint8_t> owned;
};

struct format_handler {
  int format;
  int (*subformat)(const image_file &file);
  // 0 when the file is valid; failures are logged.
  int (*verify)(const image_file &file);
  int (*type)(const image_file &file);
  // False when the file holds no data of that type.
  bool (*data)(const image_file &file, int type, image_data *out);
  // False when the file holds no revision.
  bool (*revision)(const image_file &file, std::string *out);
};

// The handler of a format, or nullptr.
const format_handler *update_find_handler(int format);

// Files shorter than this are never firmware.
inline constexpr size_t UPDATE_MIN_FILE = 500;
// A revision text holds at most this many characters.
inline constexpr size_t REVISION_MAX = 32;

// Copies a revision text of at most `max` bytes of `text`, stopping at the
// first character outside 32 to 126 and after REVISION_MAX characters.
std::string update_revision_text(const uint8_t *text, size_t max);
