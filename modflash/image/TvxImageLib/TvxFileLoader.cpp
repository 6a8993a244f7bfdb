/*
 * Concatenates files into one buffer in two passes. The first pass checks that each path is a
 * regular file that opens, and sums their sizes. The second reads each file into its slot and
 * rejects any file whose length differs from what was measured. The total is checked against the
 * limit before the buffer is resized, so an oversized set allocates nothing.
 */
#include "TvxFileLoader.h"

#include "TvxLog.h"

#include <filesystem>
#include <fstream>

bool tvxLoadFiles(const std::vector<std::string> &a_paths, uint64_t a_limit,
                  std::vector<uint8_t> &a_buffer, std::ostream &a_out) {
  // Clearing first means that on every failure path a_buffer is left empty.
  a_buffer.clear();
  uint64_t total = 0;
  std::vector<uint64_t> sizes;
  for (const std::string &path : a_paths) {
    TVX_LOG_DEBUG("Going to open file %s", path.c_str());
    std::error_code error;
    const bool regular = std::filesystem::is_regular_file(path, error);
    std::ifstream file(path, std::ios::binary);
    // file_size is only asked of regular files. A failure there sets error, which the check below
    // turns into the open error.
    const uint64_t size = regular ? std::filesystem::file_size(path, error) : 0;
    if (!regular || !file.is_open() || error) {
      a_out << "ERROR: cannot open the file " << path << std::endl;
      return false;
    }
    sizes.push_back(size);
    total += size;
  }
  if (total == 0) {
    TVX_LOG_ERROR("Nothing to flash: the input files are empty");
    return false;
  }
  // Example: two files of 6000 and 3000 bytes against a limit of 8192 give a total of 9000, so the
  // load fails before any allocation.
  if (total > a_limit) {
    TVX_LOG_ERROR("The input files hold %llu bytes, more than the %llu bytes of the section",
                  static_cast<unsigned long long>(total), static_cast<unsigned long long>(a_limit));
    return false;
  }
  a_buffer.resize(static_cast<size_t>(total));
  size_t at = 0;
  // The files are reopened and laid end to end. With sizes 100 and 50, they land at offsets 0 and
  // 100 of a 150-byte buffer.
  for (size_t i = 0; i < a_paths.size(); ++i) {
    std::ifstream file(a_paths[i], std::ios::binary);
    if (!file.is_open()) {
      a_out << "ERROR: cannot open file " << a_paths[i] << std::endl;
      a_buffer.clear();
      return false;
    }
    file.read(reinterpret_cast<char *>(a_buffer.data() + at), static_cast<std::streamsize>(sizes[i]));
    // A file that changed its size since it was measured is not flashed.
    if (static_cast<uint64_t>(file.gcount()) != sizes[i] || file.peek() != std::ifstream::traits_type::eof()) {
      TVX_LOG_ERROR("File %s changed while it was read", a_paths[i].c_str());
      a_buffer.clear();
      return false;
    }
    at += sizes[i];
  }
  return true;
}
