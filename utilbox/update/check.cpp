/*
 * Decides whether an update image may be installed on this board. update_image_usable clears the
 * reason list, runs the handler's verify, checks the type and has take_parts fetch the data each
 * format writes; update_check_image adds the board test. The running revision comes from the first
 * board file that reads to a non-empty printable prefix, and the candidate's revision must contain
 * it. Taken data goes to the caller's update_parts or to a local one that is discarded.
 */
#include "check.h"

#include <fcntl.h>
#include <unistd.h>

#include "small-file.h"
#include "update-log.h"

namespace {

bool read_board(const char *path, std::string *out) {
  uint8_t text[REVISION_MAX];
  ssize_t got = small_file_read(path, text, sizeof text);
  if (got < 0) return false;
  size_t length = 0;
  while (length < size_t(got) && text[length] >= 32 && text[length] <= 126) length++;
  out->assign(reinterpret_cast<const char *>(text), length);
  return true;
}

bool type_known(int type) {
  return type == IMAGE_TYPE_KERNEL || type == IMAGE_TYPE_MULTI || type == IMAGE_TYPE_FILESYSTEM;
}

bool take_part(const image_file &file, const format_handler *handler, int type, image_data *out,
               const char *missing) {
  // A part counts only when the handler succeeds and gives a non-null data pointer; otherwise the
  // given message is logged.
  if (handler->data(file, type, out) && out->data) return true;
  update_error("%s", missing);
  return false;
}

bool take_parts(const image_file &file, const format_handler *handler, update_parts *parts) {
  switch (handler->format) {
    // A tar image needs both kernel and root file system and stops at the first missing one; a UBI
    // image is taken whole; other listed formats give only the kernel; unlisted formats are
    // invalid.
    case FORMAT_TAR:
      return take_part(file, handler, IMAGE_TYPE_KERNEL, &parts->kernel, "null kernel data\n") &&
             take_part(file, handler, IMAGE_TYPE_FILESYSTEM, &parts->rootfs, "null rootfs data\n");
    case FORMAT_UBI:
      return take_part(file, handler, IMAGE_TYPE_MULTI, &parts->whole, "null image data\n");
    case FORMAT_TARGZ:
    case FORMAT_LEGACY:
    case FORMAT_FIT:
    case FORMAT_FIT_SQUASHFS:
    case FORMAT_CVIMG:
      return take_part(file, handler, IMAGE_TYPE_KERNEL, &parts->kernel, "null image data\n");
    default:
      update_error("unknown file format: %d\n", handler->format);
      return false;
  }
}

}  // namespace

// An empty revision would be found in every candidate: it identifies nothing.
bool update_running_revision(const char *const *boards, std::string *out) {
  // Reads boards[0] and then boards[1], so the array must hold at least two paths.
  if (read_board(boards[0], out) && !out->empty()) return true;
  update_debug("file_read(): '%s' : failed, trying legacy\n", boards[0]);
  if (read_board(boards[1], out) && !out->empty()) return true;
  update_error("failed to identify running revision\n");
  return false;
}

int update_image_usable(const image_file &file, const format_handler *handler, update_parts *parts) {
  update_reasons_clear();
  if (handler->verify(file) != 0) {
    update_error("failed to verify\n");
    return CHECK_INVALID;
  }
  int type = handler->type(file);
  if (!type_known(type)) {
    update_error("unknown image type: %d\n", type);
    return CHECK_INVALID;
  }
  update_parts taken;
  // With no caller storage the parts are still fetched into `taken`, so the check is the same
  // either way.
  if (!take_parts(file, handler, parts ? parts : &taken)) return CHECK_INVALID;
  return type;
}

int update_check_image(const image_file &file, const format_handler *handler, const char *const *boards,
                       update_parts *parts) {
  int type = update_image_usable(file, handler, parts);
  if (type == CHECK_INVALID) return CHECK_INVALID;
  std::string running, candidate;
  // An unreadable board file is reported as a mismatch, not as an invalid image.
  if (!update_running_revision(boards, &running)) return CHECK_MISMATCH;
  if (!handler->revision(file, &candidate)) {
    update_error("failed to extract revision\n");
    return CHECK_MISMATCH;
  }
  // A substring test: running "A1" is found in candidate "A1,A2" and passes.
  if (candidate.find(running) == std::string::npos) {
    update_error("revision mismatch: running: '%s', candidate: '%s'\n", running.c_str(), candidate.c_str());
    return CHECK_MISMATCH;
  }
  update_debug("valid, type: '%s', rev: '%s'\n", update_image_type_name(type), candidate.c_str());
  return type;
}
